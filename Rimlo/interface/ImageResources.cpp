#include "Rimlo/interface/ImageResources.h"

#include <QPainter>
#include <QSvgRenderer>
#include <array>

#include "foundation/files/ResourceDirectory.h"

namespace rimlo::ImageResources {

// The build reads the ".svg" names of this file, copies each file into the resources and fails
// when one is missing.
const ImageResource connectCable{"ConnectCable", "connect-cable.svg"};
const ImageResource modelSelection{"ModelSelection", "model-selection.svg"};
const ImageResource monochromeIcon{"MonochromeIcon", "monochrome-icon.svg", true};
const ImageResource onboardingWallpaperMonterey{"OnboardingWallpaperMonterey", "wallpaper-dusk.svg"};
const ImageResource onboardingWallpaperSonoma{"OnboardingWallpaperSonoma", "wallpaper-meadow.svg"};
const ImageResource onboardingWallpaperVentura{"OnboardingWallpaperVentura", "wallpaper-ember.svg"};
const ImageResource reconnectCable{"ReconnectCable", "reconnect-cable.svg"};
const ImageResource smallAppIcon{"SmallAppIcon", "small-app-icon.svg"};
const ImageResource sonomaLightResized{"SonomaLightResized", "wallpaper-meadow-light.svg"};
const ImageResource statusbarIcon{"StatusbarIcon", "status-icon.svg", true};
const ImageResource trustMac{"TrustMac", "trust-computer.svg"};
const ImageResource customRectanglePortraitBadgeQuestionmark{"custom.rectangle.portrait.badge.questionmark",
                                                             "rectangle-portrait-badge-questionmark.svg", true};

std::span<const ImageResource* const> all() {
  static const std::array<const ImageResource*, 12> table{&connectCable,
                                                          &modelSelection,
                                                          &monochromeIcon,
                                                          &onboardingWallpaperMonterey,
                                                          &onboardingWallpaperSonoma,
                                                          &onboardingWallpaperVentura,
                                                          &reconnectCable,
                                                          &smallAppIcon,
                                                          &sonomaLightResized,
                                                          &statusbarIcon,
                                                          &trustMac,
                                                          &customRectanglePortraitBadgeQuestionmark};
  return table;
}

QImage image(const ImageResource& resource, QSize size, QColor templateColor) {
  const std::filesystem::path folder = resourceDirectory();
  if (folder.empty()) return {};
  QSvgRenderer renderer(QString::fromStdString((folder / "images" / resource.file).string()));
  if (!renderer.isValid()) return {};
  if (size.isEmpty()) size = renderer.defaultSize();
  if (size.isEmpty()) return {};
  QImage picture(size, QImage::Format_ARGB32_Premultiplied);
  picture.fill(Qt::transparent);
  QPainter painter(&picture);
  renderer.render(&painter, QRectF(QPointF(0, 0), size));
  if (resource.isTemplate) {
    // The shape's coverage, in the colour asked for.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(picture.rect(), templateColor);
  }
  painter.end();
  return picture;
}

QColor templateColorOn(QColor panel) {
  // Relative luminance of sRGB, close enough for a choice of two.
  const double luminance = 0.2126 * panel.redF() + 0.7152 * panel.greenF() + 0.0722 * panel.blueF();
  return luminance > 0.5 ? QColor(Qt::black) : QColor(Qt::white);
}

}  // namespace rimlo::ImageResources

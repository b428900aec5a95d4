#pragma once
#include <QColor>
#include <QImage>
#include <QSize>
#include <span>

namespace rimlo {

// One of the application's own pictures: the name views know it by, and the SVG we drew for it
// among the resources (images/<file>). A template is a monochrome shape that takes the colour of
// where it stands (a light or a dark panel).
struct ImageResource {
  const char* name;
  const char* file;
  bool isTemplate = false;
};

namespace ImageResources {

extern const ImageResource connectCable;
extern const ImageResource modelSelection;
extern const ImageResource monochromeIcon;
extern const ImageResource onboardingWallpaperMonterey;
extern const ImageResource onboardingWallpaperSonoma;
extern const ImageResource onboardingWallpaperVentura;
extern const ImageResource reconnectCable;
extern const ImageResource smallAppIcon;
extern const ImageResource sonomaLightResized;
extern const ImageResource statusbarIcon;
extern const ImageResource trustMac;
extern const ImageResource customRectanglePortraitBadgeQuestionmark;

// Every picture above, in that order.
std::span<const ImageResource* const> all();

// `resource` drawn at `size` (its own size when empty) on a transparent ground, or a null image
// when its file is missing or unreadable. A template is drawn in `templateColor`. Any thread.
QImage image(const ImageResource& resource, QSize size = {}, QColor templateColor = Qt::black);

// The colour a template takes on a panel of colour `panel`: black on light ones, white on dark ones.
QColor templateColorOn(QColor panel);

}  // namespace ImageResources

}  // namespace rimlo

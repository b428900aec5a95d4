/*
 * Produces the list of panes the settings window offers. makeSettingsPanes() walks a fixed table
 * and keeps the rows that are both wanted and have a factory in the registry, so a pane can be
 * listed here before anything can build it. Icons are drawn at that moment in the palette's text
 * colour, while the pane widgets are made later, when a stored factory is called.
 */
#include "Rimlo/settings/window/SettingsPanes.h"

#include <QApplication>
#include <QPainter>
#include <QPalette>
#include <QSvgRenderer>

#include "Rimlo/interface/ImageResources.h"
#include "Rimlo/settings/window/AboutSettingsView.h"
#include "Rimlo/settings/window/GeneralSettingsView.h"
#include "foundation/files/ResourceDirectory.h"

namespace rimlo {

namespace {

constexpr int kSymbolSize = 32;

QColor symbolColor() {
  return QApplication::palette().color(QPalette::Active, QPalette::WindowText);
}

// A missing image yields an empty icon, so the pane is still listed, without a picture.
QIcon monochromeIcon() {
  const QImage image =
      ImageResources::image(ImageResources::monochromeIcon, QSize(kSymbolSize, kSymbolSize), symbolColor());
  if (image.isNull()) return {};
  return QIcon(QPixmap::fromImage(image));
}

}  // namespace

// Points into the registry's own entry, or is null for an unknown identifier; copy the factory to
// keep it longer than the registry.
const SettingsPaneRegistry::Factory* SettingsPaneRegistry::factory(const std::string& identifier) const {
  const auto found = factories_.find(identifier);
  return found == factories_.end() ? nullptr : &found->second;
}

SettingsPaneRegistry SettingsPaneRegistry::standard() {
  SettingsPaneRegistry registry;
  registry.registerPane("general", [](const SettingsServices& services) { return new GeneralSettingsView(services); });
  registry.registerPane("about", [](const SettingsServices& services) { return new AboutSettingsView(services); });
  return registry;
}

// The drawing's own colours are lost; its alpha alone survives. A file that is absent or not valid
// SVG gives an empty icon.
QIcon settingsSymbol(const char* file) {
  QSvgRenderer renderer(QString::fromStdString((resourceDirectory() / "icons" / file).string()));
  if (!renderer.isValid()) return {};
  QImage image(kSymbolSize, kSymbolSize, QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds undefined pixels, and leftovers would count as coverage below.
  image.fill(Qt::transparent);
  {
    // The inner scope ends the painter before the image is converted.
    QPainter painter(&image);
    renderer.render(&painter);
    // The shape's coverage, in the text colour.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    // A pixel the drawing covers by half ends as the text colour at half alpha, and an uncovered
    // one stays transparent.
    painter.fillRect(image.rect(), symbolColor());
  }
  return QIcon(QPixmap::fromImage(image));
}

std::vector<SettingsPane> makeSettingsPanes(bool includeRecording, const SettingsPaneRegistry& registry,
                                            const SettingsServices& services) {
  struct Row {
    const char* identifier;
    const char* title;
    std::function<QIcon()> icon;
    bool present;
  };
  // The order here is the order of the result. With standard() and includeRecording true, the
  // result is still General and About, as the other two have no factory there.
  const Row rows[] = {
      {"general", "General", [] { return settingsSymbol("gear.svg"); }, true},
      {"recording", "Recording", [] { return settingsSymbol("record-circle.svg"); }, includeRecording},
      {"devices", "Devices", [] { return settingsSymbol("laptop-and-phone.svg"); }, true},
      {"about", "About", monochromeIcon, true},
  };
  std::vector<SettingsPane> panes;
  for (const Row& row : rows) {
    if (!row.present) continue;
    const SettingsPaneRegistry::Factory* factory = registry.factory(row.identifier);
    if (!factory) continue;
    // The factory is copied, so the registry may go away, but services is captured by reference
    // and must outlive the returned panes.
    panes.push_back({row.identifier, QString::fromUtf8(row.title), row.icon(),
                     [factory = *factory, &services] { return factory(services); }});
  }
  return panes;
}

}  // namespace rimlo

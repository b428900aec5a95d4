#pragma once
#include <QColor>
#include <QIcon>
#include <QImage>
#include <QRectF>
#include <QSizeF>
#include <string_view>

#include "VidlaneRimlo/catalog/DeviceModel.h"

namespace rimlo {

// The toolbar's icons: our symbols drawn into a canvas 22 points wide, as masks coloured in the
// toolbar's text colour ("templates"), or tinted. Main thread.
namespace toolbaricons {

inline constexpr double kCanvasWidth = 22;

// Where an image of `imageSize` goes in a canvas 22 x `height` points (top-left origin): a narrow
// image `height` high, a wide one 22 wide, centred, `offset` points lower.
QRectF drawnRect(QSizeF imageSize, double height, double offset);
// `image` drawn into that canvas at twice the point size, as a mask (only its alpha counts).
QImage makeToolbarIcon(const QImage& image, double height, double offset);
// `icon` in `color`: the colour filled over the whole canvas, then kept only where the icon is opaque
// (destination-in at full opacity).
QImage tinted(const QImage& icon, const QColor& color);

// The colour a template takes: the text colour of the toolbar's light or dark look.
QColor templateColor(bool lightLook);
// The tint of pinned and muted icons: the desktop's highlight colour (Qt 6.4 has no accent role).
QColor accentColor();

// The symbol's mask (a null image when we have no icon for it).
QImage symbolIcon(std::string_view symbolName, double height, double offset);
// A QIcon of one image drawn at twice its point size.
QIcon iconOf(const QImage& image);

}  // namespace toolbaricons

// The six icons of the toolbar's items, made once per process for each look (light and dark) and
// shared by every window's menu.
struct ToolbarIcons {
  QIcon pinned;    // "pin.fill", 20 high, 1 lower, tinted with the accent
  QIcon unpinned;  // "pin.slash.fill", template
  QIcon muted;     // "speaker.slash.fill", 18 high, tinted with the accent
  QIcon unmuted;   // "speaker.1.fill", template
  QIcon record;    // "record.circle", 20 high, template
  QIcon stop;      // "stop.circle", 20 high, tinted red

  static const ToolbarIcons& shared(bool lightLook);
};

// The model's icon for the frame item: its symbol 18 high for iPads and 22 for the others, as a
// template of the look, or tinted with the accent; a null icon when we have no icon for the symbol.
QIcon toolbarIcon(const DeviceModel& model, bool lightLook, bool tintedWithAccent);

}  // namespace rimlo

#pragma once
#include <QColor>
#include <QImage>
#include <QSize>
#include <string>
#include <vector>

#include "VidlaneRimlo/catalog/DeviceModel.h"

namespace rimlo::tools {

// Everything the drawing needs of one model in one finish. Lengths of the body are in millimetres
// and turned into screen pixels with the model's density, so one picture pixel is one screen pixel.
struct FrameStyle {
  DeviceShape shape = DeviceShape::iPhoneHomeButton;
  QSize screen;             // screen pixels, portrait (for Apple TV the portrait of a landscape screen)
  double cornerRadius = 0;  // of the screen, in screen pixels
  double pixelsPerMillimetre = 1;
  double screenScale = 1;  // pixels per point
  QColor body;             // the finish's colour
  bool whiteFront = false;
  bool mini = false;              // iPad mini proportions
  bool powerOnTop = false;        // phones before the iPhone 6: the sleep button on the top edge
  bool narrowNotch = false;       // iPhone 13 and 14: the smaller notch
  bool wideBezel = false;         // LCD phones without home button (XR, 11): the thicker border
  bool cameraOnLongEdge = false;  // iPads whose front camera sits on the landscape top
  bool glossy = false;            // polished finishes (Jet Black)
  bool legacyHomeButton = false;  // the square-icon home button before Touch ID
};

// The style of a catalogue model in a finish.
FrameStyle frameStyle(const DeviceModel& model, DeviceFinish finish);

// The frame picture: transparent outside the device and inside the screen opening, which is centred,
// of exactly `style.screen` and rounded by `style.cornerRadius`. Callable from any thread.
QImage drawFrame(const FrameStyle& style);

// One sheet of small labelled pictures, `columns` wide, each fitted into `cell` pixels.
struct ContactSheetItem {
  std::string label;
  QImage image;
  QSizeF screen;  // the opening, in the picture's pixels; filled with a stand-in wallpaper
};
QImage contactSheet(const std::vector<ContactSheetItem>& items, int columns, QSize cell);

}  // namespace rimlo::tools

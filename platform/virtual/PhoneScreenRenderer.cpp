#include "platform/virtual/PhoneScreenRenderer.h"

#include <algorithm>
#include <cstring>

namespace rimlo::platform {

namespace {

int evenDown(int value) {
  return value & ~1;
}
int evenUp(int value) {
  return (value + 1) & ~1;
}

std::size_t orientationIndex(VirtualOrientation orientation) {
  return static_cast<std::size_t>(orientation);
}

bool isLandscape(VirtualOrientation orientation) {
  return orientation == VirtualOrientation::landscapeLeft || orientation == VirtualOrientation::landscapeRight;
}

// Segments a..g of a seven-segment digit.
constexpr std::uint8_t kSegments[10] = {0x3f, 0x06, 0x5b, 0x4f, 0x66, 0x6d, 0x7d, 0x07, 0x7f, 0x6f};

}  // namespace

PhoneScreenRenderer::PhoneScreenRenderer(int portraitWidth, int portraitHeight)
    : width_(evenDown(std::max(portraitWidth, 16))), height_(evenDown(std::max(portraitHeight, 16))) {}

std::pair<int, int> PhoneScreenRenderer::frameSize(VirtualOrientation orientation) const {
  return isLandscape(orientation) ? std::pair{height_, width_} : std::pair{width_, height_};
}

PhoneScreenRenderer::Color PhoneScreenRenderer::rgb(int r, int g, int b) {
  // BT.601, video range.
  const int y = 16 + (66 * r + 129 * g + 25 * b + 128) / 256;
  const int u = 128 + (-38 * r - 74 * g + 112 * b + 128) / 256;
  const int v = 128 + (112 * r - 94 * g - 18 * b + 128) / 256;
  return Color{static_cast<std::uint8_t>(y), static_cast<std::uint8_t>(u), static_cast<std::uint8_t>(v)};
}

PhoneScreenRenderer::Rect PhoneScreenRenderer::orient(Rect r, VirtualOrientation orientation) const {
  switch (orientation) {
    case VirtualOrientation::portrait:
      return r;
    case VirtualOrientation::landscapeLeft:  // turned clockwise: (x, y) -> (H - 1 - y, x)
      return Rect{height_ - (r.y + r.height), r.x, r.height, r.width};
    case VirtualOrientation::landscapeRight:  // turned counterclockwise: (x, y) -> (y, W - 1 - x)
      return Rect{r.y, width_ - (r.x + r.width), r.height, r.width};
    case VirtualOrientation::portraitUpsideDown:
      return Rect{width_ - (r.x + r.width), height_ - (r.y + r.height), r.width, r.height};
  }
  return r;
}

void PhoneScreenRenderer::fill(const Target& target, Rect rect, Color color) {
  const int x0 = std::clamp(evenDown(rect.x), 0, target.width);
  const int y0 = std::clamp(evenDown(rect.y), 0, target.height);
  const int x1 = std::clamp(evenUp(rect.x + rect.width), 0, target.width);
  const int y1 = std::clamp(evenUp(rect.y + rect.height), 0, target.height);
  if (x1 <= x0 || y1 <= y0) return;
  for (int y = y0; y < y1; ++y) std::memset(target.luma + y * target.lumaStride + x0, color.y, x1 - x0);
  const std::uint16_t pair = static_cast<std::uint16_t>(color.u | (color.v << 8));
  for (int y = y0 / 2; y < y1 / 2; ++y) {
    std::uint8_t* row = target.chroma + y * target.chromaStride;
    for (int x = x0 / 2; x < x1 / 2; ++x) std::memcpy(row + 2 * x, &pair, 2);
  }
}

void PhoneScreenRenderer::fillPortrait(const Target& target, VirtualOrientation orientation, Rect rect, Color color,
                                       std::vector<Rect>* dirty) const {
  const Rect oriented = orient(rect, orientation);
  fill(target, oriented, color);
  if (dirty) dirty->push_back(oriented);
}

void PhoneScreenRenderer::drawDigit(const Target& target, VirtualOrientation orientation, int digit, Rect box,
                                    Color color, std::vector<Rect>* dirty) const {
  const int t = std::max(2, box.width / 5);
  const int half = box.height / 2;
  const Rect segments[7] = {
      {box.x, box.y, box.width, t},                                 // a
      {box.x + box.width - t, box.y, t, half},                      // b
      {box.x + box.width - t, box.y + half, t, box.height - half},  // c
      {box.x, box.y + box.height - t, box.width, t},                // d
      {box.x, box.y + half, t, box.height - half},                  // e
      {box.x, box.y, t, half},                                      // f
      {box.x, box.y + half - t / 2, box.width, t},                  // g
  };
  const std::uint8_t mask = kSegments[digit % 10];
  for (int s = 0; s < 7; ++s) {
    if (mask & (1 << s)) fillPortrait(target, orientation, segments[s], color, dirty);
  }
}

const PhoneScreenRenderer::Plane& PhoneScreenRenderer::background(VirtualOrientation orientation) {
  Plane& plane = backgrounds_[orientationIndex(orientation)];
  if (!plane.luma.empty()) return plane;
  const auto [w, h] = frameSize(orientation);
  plane.luma.resize(static_cast<std::size_t>(w) * h);
  plane.chroma.resize(static_cast<std::size_t>(w) * h / 2);
  const Target target{plane.luma.data(), w, plane.chroma.data(), w, w, h};

  // Wallpaper: a vertical gradient from deep blue to purple, in bands of 8 rows.
  for (int y = 0; y < height_; y += 8) {
    const int k = y * 255 / height_;
    fillPortrait(target, orientation, Rect{0, y, width_, 8}, rgb(40 + k / 3, 30, 120 + k / 4), nullptr);
  }
  // Status bar.
  const int statusHeight = evenUp(std::max(8, height_ / 24));
  fillPortrait(target, orientation, Rect{0, 0, width_, statusHeight}, rgb(10, 10, 20), nullptr);
  // Battery and signal at the right of the status bar.
  const int unit = std::max(2, evenDown(width_ / 60));
  fillPortrait(target, orientation, Rect{width_ - 8 * unit, statusHeight / 3, 5 * unit, statusHeight / 3},
               rgb(80, 220, 100), nullptr);
  for (int bar = 0; bar < 4; ++bar) {
    const int barHeight = (bar + 1) * statusHeight / 8;
    fillPortrait(target, orientation,
                 Rect{width_ - 16 * unit + bar * 2 * unit, statusHeight * 2 / 3 - barHeight, unit, barHeight},
                 rgb(230, 230, 230), nullptr);
  }
  // App tiles: 4 columns, 6 rows, each with a lighter glyph inside.
  static const int kColors[][3] = {{230, 80, 70},  {250, 170, 40},  {90, 200, 90},  {60, 140, 240},
                                   {170, 90, 220}, {240, 240, 240}, {40, 190, 200}, {250, 110, 160}};
  const int columns = 4, rows = 6;
  const int cell = width_ / columns;
  const int tile = evenDown(cell * 2 / 3);
  const int top = statusHeight + evenDown(cell / 3);
  for (int row = 0; row < rows; ++row) {
    for (int column = 0; column < columns; ++column) {
      const auto* c = kColors[(row * columns + column) % 8];
      const int x = column * cell + (cell - tile) / 2;
      const int y = top + row * cell;
      if (y + tile > height_ * 3 / 4) continue;
      fillPortrait(target, orientation, Rect{x, y, tile, tile}, rgb(c[0], c[1], c[2]), nullptr);
      fillPortrait(target, orientation, Rect{x + tile / 4, y + tile / 4, tile / 2, tile / 2},
                   rgb(std::min(255, c[0] + 60), std::min(255, c[1] + 60), std::min(255, c[2] + 60)), nullptr);
    }
  }
  // Dock.
  const int dockHeight = evenDown(cell + cell / 4);
  const Rect dock{evenDown(width_ / 24), height_ - dockHeight - evenDown(height_ / 40),
                  width_ - 2 * evenDown(width_ / 24), dockHeight};
  fillPortrait(target, orientation, dock, rgb(120, 110, 160), nullptr);
  for (int column = 0; column < columns; ++column) {
    const auto* c = kColors[(column * 3) % 8];
    fillPortrait(target, orientation,
                 Rect{column * cell + (cell - tile) / 2, dock.y + (dockHeight - tile) / 2, tile, tile},
                 rgb(c[0], c[1], c[2]), nullptr);
  }
  return plane;
}

void PhoneScreenRenderer::restore(const Plane& plane, const Target& target, Rect rect) {
  const int x0 = std::clamp(evenDown(rect.x), 0, target.width);
  const int y0 = std::clamp(evenDown(rect.y), 0, target.height);
  const int x1 = std::clamp(evenUp(rect.x + rect.width), 0, target.width);
  const int y1 = std::clamp(evenUp(rect.y + rect.height), 0, target.height);
  if (x1 <= x0 || y1 <= y0) return;
  for (int y = y0; y < y1; ++y) {
    std::memcpy(target.luma + y * target.lumaStride + x0, plane.luma.data() + y * target.width + x0, x1 - x0);
  }
  for (int y = y0 / 2; y < y1 / 2; ++y) {
    std::memcpy(target.chroma + y * target.chromaStride + x0, plane.chroma.data() + y * target.width + x0, x1 - x0);
  }
}

void PhoneScreenRenderer::forgetBuffers() {
  for (Drawn& drawn : drawn_) drawn = Drawn{};
}

void PhoneScreenRenderer::render(VirtualOrientation orientation, std::uint64_t frameNumber, int secondsOfDay,
                                 std::uint8_t* luma, int lumaStride, std::uint8_t* chroma, int chromaStride) {
  const Plane& plane = background(orientation);
  const auto [w, h] = frameSize(orientation);
  const Target target{luma, lumaStride, chroma, chromaStride, w, h};

  auto known = std::find_if(drawn_.begin(), drawn_.end(), [&](const Drawn& d) { return d.luma == luma; });
  if (known != drawn_.end() && known->orientation == orientation) {
    for (const Rect& rect : known->dirty) restore(plane, target, rect);
  } else {
    for (int y = 0; y < h; ++y) std::memcpy(luma + y * lumaStride, plane.luma.data() + y * w, w);
    for (int y = 0; y < h / 2; ++y) std::memcpy(chroma + y * chromaStride, plane.chroma.data() + y * w, w);
    known = drawn_.begin() + static_cast<std::ptrdiff_t>(nextDrawn_);
    nextDrawn_ = (nextDrawn_ + 1) % drawn_.size();
  }
  known->luma = luma;
  known->orientation = orientation;
  known->dirty.clear();
  std::vector<Rect>* dirty = &known->dirty;

  const Color white = rgb(245, 245, 245);
  const int statusHeight = evenUp(std::max(8, height_ / 24));
  // Clock HH:MM at the left of the status bar.
  const int digitHeight = evenDown(std::max(4, statusHeight * 3 / 5));
  const int digitWidth = evenDown(std::max(2, digitHeight / 2));
  const int clockTop = (statusHeight - digitHeight) / 2;
  const int hours = (secondsOfDay / 3600) % 24, minutes = (secondsOfDay / 60) % 60;
  const int clockDigits[4] = {hours / 10, hours % 10, minutes / 10, minutes % 10};
  int x = evenDown(width_ / 16);
  for (int i = 0; i < 4; ++i) {
    drawDigit(target, orientation, clockDigits[i], Rect{x, clockTop, digitWidth, digitHeight}, white, dirty);
    x += digitWidth + digitWidth / 2;
    if (i == 1) {
      const int dot = std::max(2, digitWidth / 4);
      if (secondsOfDay % 2 == 0) {
        fillPortrait(target, orientation, Rect{x, clockTop + digitHeight / 4, dot, dot}, white, dirty);
        fillPortrait(target, orientation, Rect{x, clockTop + digitHeight * 3 / 4 - dot, dot, dot}, white, dirty);
      }
      x += digitWidth;
    }
  }
  // A square bouncing left and right below the tiles, moving 1/120 of the width per frame.
  const int square = evenDown(std::max(4, width_ / 10));
  const int travel = std::max(2, width_ - square);
  const int step = std::max(2, evenDown(width_ / 120));
  const int position = static_cast<int>((frameNumber * step) % (2 * static_cast<std::uint64_t>(travel)));
  const int squareX = evenDown(position < travel ? position : 2 * travel - position);
  const int squareY = evenDown(height_ * 3 / 4 - square - square / 2);
  fillPortrait(target, orientation, Rect{squareX, squareY, square, square}, rgb(255, 220, 40), dirty);
  // Frame counter: six digits above the dock.
  const int counterHeight = evenDown(std::max(6, height_ / 30));
  const int counterWidth = evenDown(std::max(4, counterHeight / 2));
  const int counterY = squareY + square + evenDown(square / 4);
  std::uint64_t number = frameNumber;
  for (int i = 5; i >= 0; --i) {
    const int digitX =
        evenDown(width_ / 2 - 3 * (counterWidth + counterWidth / 2) + i * (counterWidth + counterWidth / 2));
    drawDigit(target, orientation, static_cast<int>(number % 10), Rect{digitX, counterY, counterWidth, counterHeight},
              white, dirty);
    number /= 10;
  }
}

}  // namespace rimlo::platform

#pragma once
#include <array>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/virtual/VirtualDevices.h"

namespace rimlo::platform {

// Draws the simulated phone screen straight into NV12: a wallpaper, a status bar with a clock,
// a grid of app tiles and a dock (drawn once per orientation and kept), plus what moves (the
// clock, a bouncing square and a frame counter). A landscape picture is the portrait one turned,
// so its size swaps. Sizes must be even. Not thread-safe: one renderer per source.
class PhoneScreenRenderer {
 public:
  PhoneScreenRenderer(int portraitWidth, int portraitHeight);

  // Size of the picture for `orientation`.
  std::pair<int, int> frameSize(VirtualOrientation orientation) const;

  // Renders frame `frameNumber` into the planes; `secondsOfDay` drives the clock. Planes of the
  // same memory handed in again are only patched where something moved since they were drawn.
  void render(VirtualOrientation orientation, std::uint64_t frameNumber, int secondsOfDay, std::uint8_t* luma,
              int lumaStride, std::uint8_t* chroma, int chromaStride);
  // Forgets which memory holds what; call when the buffers handed in are freed (new pool).
  void forgetBuffers();

 private:
  struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
  };
  struct Color {
    std::uint8_t y, u, v;
  };
  struct Plane {
    std::vector<std::uint8_t> luma, chroma;  // tightly packed, oriented size
  };
  struct Target {
    std::uint8_t* luma;
    int lumaStride;
    std::uint8_t* chroma;
    int chromaStride;
    int width, height;
  };
  // What one buffer's memory holds, so it can be patched next time.
  struct Drawn {
    const std::uint8_t* luma = nullptr;
    VirtualOrientation orientation = VirtualOrientation::portrait;
    std::vector<Rect> dirty;  // in output coordinates
  };

  static Color rgb(int r, int g, int b);
  Rect orient(Rect portrait, VirtualOrientation orientation) const;
  static void fill(const Target& target, Rect rect, Color color);
  void fillPortrait(const Target& target, VirtualOrientation orientation, Rect rect, Color color,
                    std::vector<Rect>* dirty) const;
  void drawDigit(const Target& target, VirtualOrientation orientation, int digit, Rect box, Color color,
                 std::vector<Rect>* dirty) const;
  const Plane& background(VirtualOrientation orientation);
  static void restore(const Plane& plane, const Target& target, Rect rect);

  const int width_;
  const int height_;
  std::array<Plane, 4> backgrounds_;  // by orientation, made on first use
  std::array<Drawn, 8> drawn_;        // recently used buffers
  std::size_t nextDrawn_ = 0;
};

}  // namespace rimlo::platform

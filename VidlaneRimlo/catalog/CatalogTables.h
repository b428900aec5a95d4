#pragma once
// The catalogue's constant per-slot tables, one row per model. Private to the catalogue: other code
// asks DeviceModel, CatalogIndex or DeviceFinish.
#include <array>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <span>
#include <vector>

#include "VidlaneRimlo/catalog/DeviceFinish.h"
#include "VidlaneRimlo/catalog/DeviceModel.h"
#include "VidlaneRimlo/catalog/DeviceShape.h"
#include "VidlaneRimlo/catalog/SoC.h"

namespace rimlo::catalog_tables {

// A short ordered list that can live in a constant table.
template <class T, std::size_t Capacity>
struct FixedList {
  std::array<T, Capacity> items{};
  std::size_t count = 0;

  constexpr FixedList() = default;
  constexpr FixedList(std::initializer_list<T> values) {
    for (T value : values) items[count++] = value;  // a list too long fails to compile
  }
  std::vector<T> toVector() const { return std::vector<T>(items.begin(), items.begin() + count); }
};

using FinishList = FixedList<DeviceFinish, 9>;
using ChipList = FixedList<SoC, 2>;
using PixelSize = DeviceModel::PixelSize;

struct IPhoneSlot {
  const char* productName;
  std::optional<int> generation;
  PixelSize pixels;  // portrait
  double scale;
  double pixelsPerInch;
  DeviceShape shape;
  FinishList finishes;
  FinishList whiteFrontFinishes;
  ChipList socs;
};

// Every iPod touch is named "iPod touch", its generation is its slot plus one, and its shape is
// iPhoneHomeButton.
struct IPodSlot {
  PixelSize pixels;
  double scale;
  double pixelsPerInch;
  FinishList finishes;
  FinishList whiteFrontFinishes;
  ChipList socs;
};

// The scale is not tabled: 1 below 1000 pixels of width, else 2.
struct IPadSlot {
  const char* productName;
  const char* inchSize;  // decimal text, or none
  std::optional<int> generation;
  const char* chipText;  // written into the name instead of the generation, or none
  PixelSize pixels;
  double pixelsPerInch;
  DeviceShape shape;
  FinishList finishes;
  FinishList whiteFrontFinishes;
  ChipList socs;
};

// Density 163, finishes [black] and no white-front finishes for every Apple TV.
struct AppleTVSlot {
  const char* productName;
  std::optional<int> generation;
  PixelSize portrait;
  PixelSize landscape;
  double scale;
  ChipList socs;
};

std::span<const IPhoneSlot> iPhoneSlots();
std::span<const IPodSlot> iPodSlots();
std::span<const IPadSlot> iPadSlots();
std::span<const AppleTVSlot> appleTVSlots();

// The one vision device.
inline constexpr const char* kVisionName = "Apple Vision Pro";
inline constexpr PixelSize kVisionPixels{720, 1280};
inline constexpr double kVisionScale = 2;
inline constexpr double kVisionPixelsPerInch = 163;
inline constexpr ChipList kVisionSoCs{SoC::m2};

inline constexpr double kAppleTVPixelsPerInch = 163;

// Answers for a model whose modelID has no catalogue index.
inline constexpr PixelSize kFallbackPixels{1170, 2532};
inline constexpr double kFallbackScale = 1;
inline constexpr double kFallbackPixelsPerInch = 1;
inline constexpr DeviceShape kFallbackShape = DeviceShape::iPhoneHomeButtonless;

}  // namespace rimlo::catalog_tables

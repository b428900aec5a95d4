#include "VidlaneRimlo/capture/CaptureOrientation.h"

#include <array>
#include <utility>

namespace rimlo {

namespace {

constexpr std::array<std::pair<CaptureDeviceOrientation, std::string_view>, 4> kOrientations{{
    {CaptureDeviceOrientation::portrait, "portrait"},
    {CaptureDeviceOrientation::portraitUpsideDown, "portraitUpsideDown"},
    {CaptureDeviceOrientation::landscapeRight, "landscapeRight"},
    {CaptureDeviceOrientation::landscapeLeft, "landscapeLeft"},
}};
constexpr std::array<std::pair<CaptureRotationDirection, std::string_view>, 3> kDirections{{
    {CaptureRotationDirection::instant, "instant"},
    {CaptureRotationDirection::clockwise, "clockwise"},
    {CaptureRotationDirection::counterClockwise, "counterClockwise"},
}};
constexpr std::array<std::pair<CaptureSampleTiming, std::string_view>, 6> kTimings{{
    {CaptureSampleTiming::beforeSamples, "beforeSamples"},
    {CaptureSampleTiming::beforeSamplesShortTimeout, "beforeSamplesShortTimeout"},
    {CaptureSampleTiming::beforeSamplesLongTimeout, "beforeSamplesLongTimeout"},
    {CaptureSampleTiming::recentSamples, "recentSamples"},
    {CaptureSampleTiming::afterSamplesShortTimeout, "afterSamplesShortTimeout"},
    {CaptureSampleTiming::afterSamplesLongTimeout, "afterSamplesLongTimeout"},
}};

template <class Table, class E>
std::string_view lookup(const Table& table, E value) {
  for (const auto& [key, text] : table) {
    if (key == value) return text;
  }
  return {};
}

template <class E, class Table>
std::optional<E> parse(const Table& table, std::string_view text) {
  for (const auto& [key, raw] : table) {
    if (raw == text) return key;
  }
  return std::nullopt;
}

}  // namespace

std::string_view rawValue(CaptureDeviceOrientation orientation) {
  return lookup(kOrientations, orientation);
}
std::string_view rawValue(CaptureRotationDirection direction) {
  return lookup(kDirections, direction);
}
std::string_view rawValue(CaptureSampleTiming timing) {
  return lookup(kTimings, timing);
}

std::optional<CaptureDeviceOrientation> deviceOrientationFromRawValue(std::string_view text) {
  return parse<CaptureDeviceOrientation>(kOrientations, text);
}
std::optional<CaptureRotationDirection> rotationDirectionFromRawValue(std::string_view text) {
  return parse<CaptureRotationDirection>(kDirections, text);
}
std::optional<CaptureSampleTiming> sampleTimingFromRawValue(std::string_view text) {
  return parse<CaptureSampleTiming>(kTimings, text);
}

}  // namespace rimlo

#include "VidlaneRimlo/capture/SampleTiming.h"

#include <array>
#include <utility>

namespace rimlo {

namespace {

constexpr std::array<std::pair<SampleTiming, std::string_view>, 6> kSampleTimings = {{
    {SampleTiming::beforeSamples, "beforeSamples"},
    {SampleTiming::beforeSamplesShortTimeout, "beforeSamplesShortTimeout"},
    {SampleTiming::beforeSamplesLongTimeout, "beforeSamplesLongTimeout"},
    {SampleTiming::recentSamples, "recentSamples"},
    {SampleTiming::afterSamplesShortTimeout, "afterSamplesShortTimeout"},
    {SampleTiming::afterSamplesLongTimeout, "afterSamplesLongTimeout"},
}};

}  // namespace

std::string_view rawValue(SampleTiming timing) {
  for (const auto& [value, text] : kSampleTimings) {
    if (value == timing) return text;
  }
  return {};
}

std::optional<SampleTiming> sampleTimingFromRawValue(std::string_view text) {
  for (const auto& [value, raw] : kSampleTimings) {
    if (raw == text) return value;
  }
  return std::nullopt;
}

}  // namespace rimlo

// Feeds arbitrary bytes to the recording reader as a movie file. It refuses with the reader's
// errors (ExternalDeviceRecordingError, ExternalDeviceRecorderError, QuickTimeReaderError) or
// accepts; what it accepts must hold together: orientation ranges of a positive size, each
// starting no later than it ends, and a composition whose instructions follow them.
#include <cstdint>
#include <cstdlib>

#include "VidlaneRimlo/recording/ExternalDeviceRecorderError.h"
#include "VidlaneRimlo/recording/ExternalDeviceRecording.h"
#include "VidlaneRimlo/recording/ExternalDeviceRecordingError.h"
#include "foundation/threading/Executor.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

class NoCompositor final : public rimlo::VideoCompositor {};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  rimlo::QuickTimeReaderLimits limits;
  // Small enough that no accepted input costs more than a few megabytes.
  limits.maxMovieBoxBytes = 1u << 20;
  limits.maxSamplesPerTrack = 1u << 16;
  limits.maxTimedMetadataBytes = 1u << 20;
  auto source = std::make_shared<rimlo::MemoryFileSource>(rimlo::ByteView(data, size));
  // Every load runs inline: the bytes outlive the reading.
  auto asset = rimlo::MovieAsset::fromSource(source, "fuzz input", rimlo::ImmediateExecutor::instance(), limits);
  try {
    const auto recording = rimlo::ExternalDeviceRecording::load(asset).get();
    check(!recording.orientationRanges().empty());
    for (const auto& range : recording.orientationRanges()) {
      check(range.dimensions.width > 0 && range.dimensions.height > 0);
      check(range.timeRange.start.isValid && range.timeRange.start <= range.timeRange.end);
    }
    const auto parts = recording.makeComposition(rimlo::VideoCompositorFactory::of<NoCompositor>(), {1080, 1080});
    check(parts.videoComposition.instructions.size() >= recording.orientationRanges().size());
  } catch (const rimlo::ExternalDeviceRecordingError&) {
  } catch (const rimlo::ExternalDeviceRecorderError&) {
  } catch (const rimlo::QuickTimeReaderError&) {
  }
  return 0;
}

#pragma once
#include <atomic>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "foundation/signals/Signal.h"
#include "media/core/SampleBuffer.h"
#include "media/metadata/MediaMetadataItem.h"
#include "media/metadata/MetadataFormatDescription.h"
#include "media/metadata/TimedMetadataGroup.h"
#include "media/writer/RecordingOutputSettings.h"

namespace rimlo {

enum class AssetMediaType { video, audio, timedMetadata };

// How one track refers to another: a timed-metadata track that describes a video track (`cdsc`).
enum class TrackAssociationType { metadataReferent };

// What an input is made with: its media type, its output settings (video, audio) or the format
// hint of its groups (timed metadata; none lets the key table grow from the groups).
struct AssetWriterInputSettings {
  AssetMediaType mediaType = AssetMediaType::video;
  std::optional<VideoOutputSettings> video;
  std::optional<AudioOutputSettings> audio;
  std::optional<MetadataFormatDescription> sourceFormatHint;
};

// One track of a movie being written: configured before writing starts, then fed with samples
// or groups while it is ready for more. Made by its AssetWriter.
//
// Threads: configure on one thread before the writer starts; append and markAsFinished from one
// serial queue at a time; isReadyForMoreMediaData() and failure() from any thread.
class AssetWriterInput {
 public:
  virtual ~AssetWriterInput() = default;
  AssetWriterInput(const AssetWriterInput&) = delete;
  AssetWriterInput& operator=(const AssetWriterInput&) = delete;

  AssetMediaType mediaType() const { return settings_.mediaType; }
  const AssetWriterInputSettings& settings() const { return settings_; }

  // Before writing starts.
  void setExpectsMediaDataInRealTime(bool realTime) { expectsMediaDataInRealTime_ = realTime; }
  bool expectsMediaDataInRealTime() const { return expectsMediaDataInRealTime_; }
  // The track's own items (its `meta` box), in order.
  void setMetadata(std::vector<MediaMetadataItem> items) { metadata_ = std::move(items); }
  const std::vector<MediaMetadataItem>& metadata() const { return metadata_; }
  // Ticks per second of the track's media; 0 leaves it to the writer.
  void setMediaTimeScale(std::int32_t timescale) { mediaTimeScale_ = timescale; }
  std::int32_t mediaTimeScale() const { return mediaTimeScale_; }

  // Whether this track may refer to `input`'s track in that way: a timed-metadata track may
  // describe a video track.
  virtual bool canAddTrackAssociation(const AssetWriterInput& input, TrackAssociationType type) const;
  // Adds the reference; false (and nothing added) when canAddTrackAssociation says no.
  bool addTrackAssociation(const AssetWriterInput& input, TrackAssociationType type);
  const std::vector<const AssetWriterInput*>& describedInputs() const { return describedInputs_; }

  // Whether an append now would be taken. Changes are announced by readinessChanged (on the
  // thread that changed it, or the writer's pool; the receiver reads the current value).
  bool isReadyForMoreMediaData() const { return ready_.load(); }
  Signal<> readinessChanged;

  // A video or audio sample (a reference: no copy is made). True when the input took it;
  // false when it refuses it (not ready, finished, its writer failed, a sample it cannot use).
  virtual bool append(const SampleBufferRef& sampleBuffer) = 0;
  // A timed-metadata group, through a TimedMetadataAdaptor; returns as append.
  virtual bool appendTimedMetadataGroup(const TimedMetadataGroup& group) = 0;
  // No more samples follow: what is pending is encoded and written.
  virtual void markAsFinished() = 0;
  // The error that ends this input for good (its writer failed or was cancelled), else null.
  virtual std::exception_ptr failure() const = 0;
  // The encoder that codes this track, once writing started ("libx265"); empty for none.
  virtual std::string encoderName() const { return {}; }

 protected:
  explicit AssetWriterInput(AssetWriterInputSettings settings) : settings_(std::move(settings)) {}
  // Stores the readiness; true when it changed. The caller announces a change with
  // announceReadiness() once it holds no lock of its own.
  bool storeReadiness(bool ready) { return ready_.exchange(ready) != ready; }
  void announceReadiness() { readinessChanged.send(); }

 private:
  const AssetWriterInputSettings settings_;
  bool expectsMediaDataInRealTime_ = false;
  std::vector<MediaMetadataItem> metadata_;
  std::int32_t mediaTimeScale_ = 0;
  std::vector<const AssetWriterInput*> describedInputs_;
  std::atomic<bool> ready_{false};
};

}  // namespace rimlo

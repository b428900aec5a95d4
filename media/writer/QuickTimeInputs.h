#pragma once
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "media/codec/AacEncoder.h"
#include "media/codec/VideoEncoder.h"
#include "media/quicktime/QuickTimeTrackDescription.h"
#include "media/writer/AssetWriterInput.h"
#include "media/writer/AudioTimeline.h"
#include "media/writer/QuickTimeWriterCore.h"
#include "media/writer/SquarePicture.h"

namespace rimlo {

// Makes the encoder of a video track for its settings; throws EncoderError.
using VideoEncoderFactory = std::function<std::unique_ptr<VideoEncoder>(const VideoOutputSettings&)>;

namespace writer {

// An input of a QuickTimeAssetWriter. The writer drives its life: open() (before the header:
// encoder opened, track described), begin() (writing: ready), finishAndWait() or halt().
class QuickTimeInput : public AssetWriterInput, public std::enable_shared_from_this<QuickTimeInput> {
 public:
  QuickTimeInput(AssetWriterInputSettings settings, std::shared_ptr<WriterCore> core)
      : AssetWriterInput(std::move(settings)), core_(std::move(core)) {}

  const std::shared_ptr<WriterCore>& core() const { return core_; }
  std::exception_ptr failure() const override { return core_->failureForInputs(); }

  // The track, with the track's items and timescale; throws EncoderError. Set-up thread.
  virtual QuickTimeTrackDescription open() = 0;
  // Writing has started on track `trackId`.
  virtual void begin(std::uint32_t trackId) = 0;
  // Marks the input finished and returns once everything it took is written (or the writer
  // failed). The writer's finishing task.
  virtual void finishAndWait() = 0;
  // Stops at once, dropping what is pending; joins any thread, unless called on it (the writer
  // let go from there), which then ends by itself. Idempotent.
  virtual void halt() = 0;
  // The writer stopped (failed or cancelled): no more readiness.
  virtual void writerStopped() = 0;

 protected:
  // Stores the readiness and, when it changed, announces it from the pool (never from the
  // thread that changed it, which may hold locks the receiver's flush needs).
  void updateReadiness(bool ready);
  // Announces the readiness stored now, from the pool.
  void announceFromPool();

  const std::shared_ptr<WriterCore> core_;
};

// Video: samples queue here as references; the encoding thread copies each into a pooled
// square frame, encodes it and writes its packets. Ready while no picture waits for the encoding
// thread: with the encoder's threads all busy (its encode call blocks) at most one waits here,
// so a slow encoder is seen within a frame. Counting the pictures inside the encoder instead
// would never become ready again for an encoder whose output lags more pictures than the limit.
class EncodedVideoInput final : public QuickTimeInput {
 public:
  EncodedVideoInput(AssetWriterInputSettings settings, std::shared_ptr<WriterCore> core,
                    VideoEncoderFactory makeEncoder);
  ~EncodedVideoInput() override;

  QuickTimeTrackDescription open() override;
  void begin(std::uint32_t trackId) override;
  void finishAndWait() override;
  void halt() override;
  void writerStopped() override;

  bool append(const SampleBufferRef& sampleBuffer) override;
  bool appendTimedMetadataGroup(const TimedMetadataGroup&) override { return false; }
  void markAsFinished() override;
  std::string encoderName() const override;

 private:
  void run();
  bool readyLocked() const;
  // Stores readyLocked() under the lock (so two threads cannot store their values in the other
  // order) and announces a change after it.
  void refreshReadiness();
  void encodeOne(const SampleBufferRef& sample);
  void writePackets(std::vector<EncodedVideoPacket>& packets);

  VideoEncoderFactory makeEncoder_;
  std::int32_t timescale_ = 60000;
  std::int64_t keyFrameIntervalTicks_ = 120000;
  std::uint32_t trackId_ = 0;                 // set by begin(), before the thread starts
  std::unique_ptr<VideoEncoder> encoder_;     // encoding thread, after open()
  std::unique_ptr<SquarePicture> square_;     // encoding thread
  std::int64_t lastTicks_ = 0;                // encoding thread
  std::optional<std::int64_t> lastKeyTicks_;  // encoding thread
  std::string encoderName_;                   // set by open(), fixed afterwards

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<SampleBufferRef> pending_;  // guarded by mutex_
  bool writing_ = false;                 // guarded by mutex_: begin() ran, the writer goes on
  bool finishing_ = false;               // guarded by mutex_
  bool stopping_ = false;                // guarded by mutex_
  bool done_ = false;                    // guarded by mutex_: the thread has ended
  MediaTime lastQueued_;                 // guarded by mutex_
  // Started by begin(), holding this input until it ends; joined by halt() or finishAndWait().
  std::thread thread_;
};

// Audio: encoded on the appending thread (an AAC packet costs little), at the source's own
// rate and channels, placed on the host clock by an AudioTimeline. Ready while writing.
class EncodedAudioInput final : public QuickTimeInput {
 public:
  EncodedAudioInput(AssetWriterInputSettings settings, std::shared_ptr<WriterCore> core);

  QuickTimeTrackDescription open() override;
  void begin(std::uint32_t trackId) override;
  void finishAndWait() override;
  void halt() override;
  void writerStopped() override;

  bool append(const SampleBufferRef& sampleBuffer) override;
  bool appendTimedMetadataGroup(const TimedMetadataGroup&) override { return false; }
  void markAsFinished() override;
  std::string encoderName() const override;

 private:
  // With mutex_ held: opens the encoder for the source's format unless it is open at it.
  bool useFormat(int sampleRate, int channels);
  void writePackets(std::vector<AacEncoder::Packet>& packets);

  mutable std::mutex mutex_;
  std::uint32_t trackId_ = 0;              // guarded by mutex_
  std::unique_ptr<AacEncoder> encoder_;    // guarded by mutex_
  std::optional<AudioTimeline> timeline_;  // guarded by mutex_
  bool hasPackets_ = false;                // guarded by mutex_
  bool writing_ = false;                   // guarded by mutex_
  bool finished_ = false;                  // guarded by mutex_
};

// Timed metadata: each group is one sample, written at once. Ready while writing.
class TimedMetadataInput final : public QuickTimeInput {
 public:
  TimedMetadataInput(AssetWriterInputSettings settings, std::shared_ptr<WriterCore> core);

  QuickTimeTrackDescription open() override;
  void begin(std::uint32_t trackId) override;
  void finishAndWait() override;
  void halt() override { writerStopped(); }
  void writerStopped() override;

  bool append(const SampleBufferRef&) override { return false; }
  bool appendTimedMetadataGroup(const TimedMetadataGroup& group) override;
  void markAsFinished() override;

 private:
  mutable std::mutex mutex_;
  std::uint32_t trackId_ = 0;  // guarded by mutex_
  bool writing_ = false;       // guarded by mutex_
  bool finished_ = false;      // guarded by mutex_
};

}  // namespace writer
}  // namespace rimlo

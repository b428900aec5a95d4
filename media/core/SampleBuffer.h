#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "media/core/GstHandles.h"
#include "media/core/MediaTime.h"

namespace rimlo {

enum class MediaType { video, audio };

// Four-character code of bi-planar 4:2:0 Y'CbCr, video range ('420v'): the only picture format captured.
inline constexpr std::uint32_t kPixelFormatNV12VideoRange = 875704438;

// What a sample holds, read from its caps once.
struct FormatDescription {
  MediaType mediaType = MediaType::video;
  std::uint32_t pixelFormat = 0;  // video: kPixelFormatNV12VideoRange for NV12
  int width = 0;                  // video
  int height = 0;
  int sampleRate = 0;  // audio: interleaved signed 16-bit PCM
  int channels = 0;
  std::string caps;  // the GStreamer caps as text

  std::string logDescription() const { return caps; }
};

// Per-sample attachment keys and values.
inline constexpr const char* kDroppedFrameReasonKey = "DroppedFrameReason";
inline constexpr const char* kDroppedFrameReasonFrameWasLate = "FrameWasLate";
using SampleAttachments = std::map<std::string, std::string>;

// A read-only view of an NV12 picture; valid while it lives (it keeps the buffer mapped).
class MappedVideoFrame {
 public:
  ~MappedVideoFrame();
  MappedVideoFrame(const MappedVideoFrame&) = delete;
  MappedVideoFrame& operator=(const MappedVideoFrame&) = delete;
  int width() const { return width_; }
  int height() const { return height_; }
  const std::uint8_t* luma() const { return planes_[0]; }
  const std::uint8_t* chroma() const { return planes_[1]; }  // interleaved Cb Cr, half size
  int lumaStride() const { return strides_[0]; }
  int chromaStride() const { return strides_[1]; }

 private:
  friend class SampleBuffer;
  MappedVideoFrame() = default;
  struct Mapping;
  std::unique_ptr<Mapping> mapping_;
  int width_ = 0;
  int height_ = 0;
  const std::uint8_t* planes_[2] = {nullptr, nullptr};
  int strides_[2] = {0, 0};
};

// A read-only view of interleaved 16-bit PCM; valid while it lives.
class MappedAudio {
 public:
  ~MappedAudio();
  MappedAudio(const MappedAudio&) = delete;
  MappedAudio& operator=(const MappedAudio&) = delete;
  const std::int16_t* samples() const { return samples_; }
  std::size_t frameCount() const { return frameCount_; }
  int channels() const { return channels_; }
  int sampleRate() const { return sampleRate_; }

 private:
  friend class SampleBuffer;
  MappedAudio() = default;
  struct Mapping;
  std::unique_ptr<Mapping> mapping_;
  const std::int16_t* samples_ = nullptr;
  std::size_t frameCount_ = 0;
  int channels_ = 0;
  int sampleRate_ = 0;
};

class SampleBuffer;
// Samples are shared, never copied per consumer; immutable once made, so any thread may read them.
using SampleBufferRef = std::shared_ptr<const SampleBuffer>;

// One captured sample: a reference on the GstSample (no copy of its data), its times on the host
// clock (HostClock), its format and its per-sample attachments.
class SampleBuffer {
 public:
  // Wraps `sample` (borrowed: takes a reference of its own). `baseTime` is the pipeline's base time, so the buffer's
  // running time becomes host time. Samples without caps get no format description.
  static SampleBufferRef fromGstSample(GstSample* sample, MediaType mediaType, std::uint64_t baseTimeNs);
  // A sample with no data standing for dropped ones (one attachment dictionary per dropped sample).
  static SampleBufferRef makeDropped(MediaType mediaType, std::vector<SampleAttachments> attachments);
  // Test and benchmark helpers: a mid-grey NV12 picture, or silent stereo 48 kHz PCM.
  static SampleBufferRef makeVideo(int width, int height, MediaTime presentationTime,
                                   MediaTime duration = MediaTime::invalid());
  static SampleBufferRef makeAudio(std::size_t frameCount, MediaTime presentationTime);
  // A sample that has no format description at all.
  static SampleBufferRef makeWithoutFormat(MediaType mediaType, MediaTime presentationTime);

  SampleBuffer(const SampleBuffer&) = delete;
  SampleBuffer& operator=(const SampleBuffer&) = delete;

  MediaType mediaType() const { return mediaType_; }
  MediaTime presentationTime() const { return presentationTime_; }
  MediaTime duration() const { return duration_; }
  const std::optional<FormatDescription>& formatDescription() const { return format_; }
  const std::vector<SampleAttachments>& sampleAttachments() const { return attachments_; }
  // A new sample sharing this one's data, format and attachments (no copy of the picture or
  // sound), with one timing entry of its own: `presentationTime` and `duration`. This one is
  // left unchanged.
  SampleBufferRef retimed(MediaTime presentationTime, MediaTime duration) const;

  // The sequence number the source gave the buffer, when it gave one.
  std::optional<std::uint64_t> sequenceNumber() const { return sequence_; }
  bool hasImageBuffer() const;

  // Maps the picture for reading; nothing when this is not a mappable NV12 video sample.
  std::unique_ptr<MappedVideoFrame> mapVideo() const;
  // Maps the sound for reading; nothing when this is not a PCM audio sample.
  std::unique_ptr<MappedAudio> mapAudio() const;

  // Borrowed; valid while this sample lives.
  GstSample* gstSample() const { return sample_.get(); }

 private:
  SampleBuffer() = default;
  GstSampleRef sample_;  // null for dropped samples
  MediaType mediaType_ = MediaType::video;
  MediaTime presentationTime_;
  MediaTime duration_;
  std::optional<FormatDescription> format_;
  std::vector<SampleAttachments> attachments_;
  std::optional<std::uint64_t> sequence_;
};

}  // namespace rimlo

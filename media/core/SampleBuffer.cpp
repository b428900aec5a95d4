#include "media/core/SampleBuffer.h"

#include <gst/audio/audio.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <cstring>

#include "media/core/MediaStartup.h"

namespace rimlo {

struct MappedVideoFrame::Mapping {
  GstVideoFrame frame;
};
struct MappedAudio::Mapping {
  // A reference of the mapping's own, as GstVideoFrame takes one: the view may outlive its sample.
  GstBufferRef buffer;
  GstMapInfo info;
};

MappedVideoFrame::~MappedVideoFrame() {
  if (mapping_) gst_video_frame_unmap(&mapping_->frame);
}

MappedAudio::~MappedAudio() {
  if (mapping_) gst_buffer_unmap(mapping_->buffer.get(), &mapping_->info);
}

namespace {

std::optional<FormatDescription> describe(GstCaps* caps, MediaType mediaType) {
  if (!caps || gst_caps_get_size(caps) == 0) return std::nullopt;
  FormatDescription format;
  format.mediaType = mediaType;
  format.caps = OwnedGChars(gst_caps_to_string(caps)).get();
  if (mediaType == MediaType::video) {
    GstVideoInfo info;
    if (!gst_video_info_from_caps(&info, caps)) return std::nullopt;
    format.width = GST_VIDEO_INFO_WIDTH(&info);
    format.height = GST_VIDEO_INFO_HEIGHT(&info);
    if (GST_VIDEO_INFO_FORMAT(&info) == GST_VIDEO_FORMAT_NV12) format.pixelFormat = kPixelFormatNV12VideoRange;
  } else {
    GstAudioInfo info;
    if (!gst_audio_info_from_caps(&info, caps)) return std::nullopt;
    format.sampleRate = GST_AUDIO_INFO_RATE(&info);
    format.channels = GST_AUDIO_INFO_CHANNELS(&info);
  }
  return format;
}

MediaTime nanosecondsOrInvalid(GstClockTime time) {
  if (!GST_CLOCK_TIME_IS_VALID(time)) return MediaTime::invalid();
  return MediaTime::fromNanoseconds(static_cast<std::int64_t>(time));
}

}  // namespace

SampleBufferRef SampleBuffer::fromGstSample(GstSample* sample, MediaType mediaType, std::uint64_t baseTimeNs) {
  std::shared_ptr<SampleBuffer> result(new SampleBuffer());
  result->sample_ = GstSampleRef::retain(sample);
  result->mediaType_ = mediaType;
  result->format_ = describe(gst_sample_get_caps(sample), mediaType);
  if (GstBuffer* buffer = gst_sample_get_buffer(sample)) {
    GstClockTime pts = GST_BUFFER_PTS(buffer);
    if (const GstSegment* segment = gst_sample_get_segment(sample);
        segment && segment->format == GST_FORMAT_TIME && GST_CLOCK_TIME_IS_VALID(pts)) {
      pts = gst_segment_to_running_time(segment, GST_FORMAT_TIME, pts);
    }
    if (GST_CLOCK_TIME_IS_VALID(pts)) pts += baseTimeNs;
    result->presentationTime_ = nanosecondsOrInvalid(pts);
    result->duration_ = nanosecondsOrInvalid(GST_BUFFER_DURATION(buffer));
    if (GST_BUFFER_OFFSET_IS_VALID(buffer)) result->sequence_ = GST_BUFFER_OFFSET(buffer);
  }
  result->attachments_.emplace_back();
  return result;
}

SampleBufferRef SampleBuffer::makeDropped(MediaType mediaType, std::vector<SampleAttachments> attachments) {
  std::shared_ptr<SampleBuffer> result(new SampleBuffer());
  result->mediaType_ = mediaType;
  result->attachments_ = std::move(attachments);
  return result;
}

SampleBufferRef SampleBuffer::makeVideo(int width, int height, MediaTime presentationTime, MediaTime duration) {
  startMedia();
  GstVideoInfo info;
  gst_video_info_set_format(&info, GST_VIDEO_FORMAT_NV12, width, height);
  const auto buffer = GstBufferRef::adopt(gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&info), nullptr));
  gst_buffer_memset(buffer.get(), 0, 128, GST_VIDEO_INFO_SIZE(&info));
  gst_buffer_add_video_meta(buffer.get(), GST_VIDEO_FRAME_FLAG_NONE, GST_VIDEO_FORMAT_NV12, width, height);
  const auto caps = GstCapsRef::adopt(gst_video_info_to_caps(&info));
  const auto sample = GstSampleRef::adopt(gst_sample_new(buffer.get(), caps.get(), nullptr, nullptr));
  auto shared = fromGstSample(sample.get(), MediaType::video, 0);
  auto* mutableSample = const_cast<SampleBuffer*>(shared.get());
  mutableSample->presentationTime_ = presentationTime;
  mutableSample->duration_ = duration;
  return shared;
}

SampleBufferRef SampleBuffer::makeAudio(std::size_t frameCount, MediaTime presentationTime) {
  startMedia();
  GstAudioInfo info;
  gst_audio_info_set_format(&info, GST_AUDIO_FORMAT_S16LE, 48000, 2, nullptr);
  const auto buffer = GstBufferRef::adopt(gst_buffer_new_allocate(nullptr, frameCount * 4, nullptr));
  gst_buffer_memset(buffer.get(), 0, 0, frameCount * 4);
  const auto caps = GstCapsRef::adopt(gst_audio_info_to_caps(&info));
  const auto sample = GstSampleRef::adopt(gst_sample_new(buffer.get(), caps.get(), nullptr, nullptr));
  auto shared = fromGstSample(sample.get(), MediaType::audio, 0);
  auto* mutableSample = const_cast<SampleBuffer*>(shared.get());
  mutableSample->presentationTime_ = presentationTime;
  mutableSample->duration_ = MediaTime(static_cast<std::int64_t>(frameCount), 48000);
  return shared;
}

SampleBufferRef SampleBuffer::makeWithoutFormat(MediaType mediaType, MediaTime presentationTime) {
  std::shared_ptr<SampleBuffer> result(new SampleBuffer());
  result->mediaType_ = mediaType;
  result->presentationTime_ = presentationTime;
  result->attachments_.emplace_back();
  return result;
}

SampleBufferRef SampleBuffer::retimed(MediaTime presentationTime, MediaTime duration) const {
  std::shared_ptr<SampleBuffer> result(new SampleBuffer());
  result->sample_ = sample_;
  result->mediaType_ = mediaType_;
  result->presentationTime_ = presentationTime;
  result->duration_ = duration;
  result->format_ = format_;
  result->attachments_ = attachments_;
  result->sequence_ = sequence_;
  return result;
}

bool SampleBuffer::hasImageBuffer() const {
  return sample_ && mediaType_ == MediaType::video && format_ && gst_sample_get_buffer(sample_.get());
}

std::unique_ptr<MappedVideoFrame> SampleBuffer::mapVideo() const {
  if (!hasImageBuffer() || format_->pixelFormat != kPixelFormatNV12VideoRange) return nullptr;
  GstVideoInfo info;
  if (!gst_video_info_from_caps(&info, gst_sample_get_caps(sample_.get()))) return nullptr;
  std::unique_ptr<MappedVideoFrame> mapped(new MappedVideoFrame());
  auto mapping = std::make_unique<MappedVideoFrame::Mapping>();
  if (!gst_video_frame_map(&mapping->frame, &info, gst_sample_get_buffer(sample_.get()), GST_MAP_READ)) return nullptr;
  mapped->width_ = GST_VIDEO_FRAME_WIDTH(&mapping->frame);
  mapped->height_ = GST_VIDEO_FRAME_HEIGHT(&mapping->frame);
  for (int plane = 0; plane < 2; ++plane) {
    mapped->planes_[plane] = static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&mapping->frame, plane));
    mapped->strides_[plane] = GST_VIDEO_FRAME_PLANE_STRIDE(&mapping->frame, plane);
  }
  mapped->mapping_ = std::move(mapping);
  return mapped;
}

std::unique_ptr<MappedAudio> SampleBuffer::mapAudio() const {
  if (!sample_ || mediaType_ != MediaType::audio || !format_ || format_->channels <= 0) return nullptr;
  GstBuffer* buffer = gst_sample_get_buffer(sample_.get());
  if (!buffer) return nullptr;
  std::unique_ptr<MappedAudio> mapped(new MappedAudio());
  auto mapping = std::make_unique<MappedAudio::Mapping>();
  mapping->buffer = GstBufferRef::retain(buffer);
  if (!gst_buffer_map(buffer, &mapping->info, GST_MAP_READ)) return nullptr;
  mapped->samples_ = reinterpret_cast<const std::int16_t*>(mapping->info.data);
  mapped->channels_ = format_->channels;
  mapped->sampleRate_ = format_->sampleRate;
  mapped->frameCount_ = mapping->info.size / (sizeof(std::int16_t) * static_cast<std::size_t>(format_->channels));
  mapped->mapping_ = std::move(mapping);
  return mapped;
}

}  // namespace rimlo

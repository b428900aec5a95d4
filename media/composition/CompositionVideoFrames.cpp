/*
 * Turns a composition time into a decoded picture: frameAt() picks the segment, maps the time to
 * source ticks, finds the sample shown then and steps the decoder until that sample's frame comes
 * out. decodeMore() fills pending_, frameAt() moves frames from there into current_, and
 * restartAt() clears both when decoding must begin elsewhere. One decoder is kept at a time, for
 * the track openTrack_ points to; a segment from another track replaces it.
 */
#include "media/composition/CompositionVideoFrames.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "media/composition/VideoFrame.h"

extern "C" {
#include <libavutil/mem.h>
}

namespace rimlo {

CompositionVideoFrames::CompositionVideoFrames(const CompositionTrack& track, Options options)
    : segments_(track.segments()), options_(options), received_(av_frame_alloc()) {
  if (!received_) throw std::bad_alloc();
  if (!segments_.empty()) openDecoder(segments_.front().sourceTrack);
}

CompositionVideoFrames::~CompositionVideoFrames() = default;

// segments_ must not be empty. A time in a gap gets the segment after it: with segments 0–2 s and
// 5–8 s, 3 s gives the second, and so does 9 s.
const CompositionTrackSegment& CompositionVideoFrames::segmentAt(MediaTime compositionTime) const {
  for (const auto& segment : segments_) {
    if (compositionTime < segment.compositionEnd()) return segment;
  }
  return segments_.back();
}

void CompositionVideoFrames::openDecoder(const MovieAssetTrack& track) {
  const QuickTimeTrack& t = track.track();
  const VideoSampleEntry* entry = nullptr;
  for (const auto& description : t.sampleEntries) {
    if ((entry = std::get_if<VideoSampleEntry>(&description)) != nullptr) break;
  }
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_HEVC);
  if (entry == nullptr || codec == nullptr) throw std::runtime_error("the video track has no HEVC description");
  OwnedCodecContext context(avcodec_alloc_context3(codec));
  if (!context) throw std::bad_alloc();
  // libavcodec reads its extradata with padding behind it, and frees it with the context.
  const Bytes& configuration = entry->configuration;
  auto* extradata = static_cast<std::uint8_t*>(av_mallocz(configuration.size() + AV_INPUT_BUFFER_PADDING_SIZE));
  if (extradata == nullptr) throw std::bad_alloc();
  if (!configuration.empty()) std::memcpy(extradata, configuration.data(), configuration.size());
  context->extradata = extradata;
  context->extradata_size = static_cast<int>(configuration.size());
  context->thread_count = options_.decoderThreads;
  context->thread_type = FF_THREAD_FRAME;
  context->pkt_timebase = {1, t.timescale};
  if (avcodec_open2(context.get(), codec, nullptr) < 0) throw std::runtime_error("the HEVC decoder does not open");

  // Members change only from here on, so a throw above leaves the earlier track, source and
  // decoder matched.
  source_ = track.asset()->openSource();
  decoder_ = std::move(context);
  openTrack_ = &track;
  byPresentation_.clear();
  for (std::size_t i = 0; i < t.samples.size(); ++i) byPresentation_.push_back({t.samples[i].presentationTime, i});
  // Decode order differs from presentation order once frames are reordered: samples presented at
  // 0, 2, 1 sort to decode indexes 0, 2, 1.
  std::stable_sort(byPresentation_.begin(), byPresentation_.end(),
                   [](const Sample& a, const Sample& b) { return a.presentation < b.presentation; });
  restartAt(0);
}

// The flush also ends draining, so the decoder takes packets again after its end was reached.
// Decoding can begin cleanly only at a sync sample, which frameAt() looks up first.
void CompositionVideoFrames::restartAt(std::size_t decodeIndex) {
  if (open_) avcodec_flush_buffers(decoder_.get());
  open_ = false;
  flushed_ = false;
  nextDecode_ = decodeIndex;
  pending_.clear();
  current_.reset();
}

bool CompositionVideoFrames::decodeMore() {
  const QuickTimeTrack& t = openTrack_->track();
  // Output is taken before input is sent: a packet goes in only once the decoder asks for more, so
  // it is not refused for waiting frames.
  const int received = avcodec_receive_frame(decoder_.get(), received_.get());
  if (received == 0) {
    const std::int64_t pts =
        received_->best_effort_timestamp != AV_NOPTS_VALUE ? received_->best_effort_timestamp : received_->pts;
    pending_.push_back({pts, shareDecodedFrame(*received_.get())});
    av_frame_unref(received_.get());
    return true;
  }
  if (received != AVERROR(EAGAIN)) return false;
  open_ = true;
  if (nextDecode_ < t.samples.size()) {
    const QuickTimeSample& sample = t.samples[nextDecode_++];
    OwnedPacket packet(av_packet_alloc());
    if (!packet || av_new_packet(packet.get(), static_cast<int>(sample.size)) < 0) return false;
    bool read = false;
    try {
      read = source_->readAt(sample.offset, std::span<std::uint8_t>(packet->data, sample.size));
    } catch (const std::exception&) {
      read = false;
    }
    if (!read) return true;  // a sample that cannot be read is skipped
    packet->pts = sample.presentationTime;
    packet->dts = sample.decodeTime;
    packet->duration = sample.duration;
    if (sample.isSync) packet->flags |= AV_PKT_FLAG_KEY;
    avcodec_send_packet(decoder_.get(), packet.get());  // a packet refused is skipped too
    return true;
  }
  if (flushed_) return false;
  flushed_ = true;
  // A null packet starts draining: frames held back for reordering come out on later calls, then
  // receiving fails and ends the loop in frameAt().
  avcodec_send_packet(decoder_.get(), nullptr);
  return true;
}

std::shared_ptr<const AVFrame> CompositionVideoFrames::frameAt(MediaTime compositionTime) {
  if (segments_.empty()) return nullptr;
  const CompositionTrackSegment& segment = segmentAt(compositionTime);
  if (openTrack_ == nullptr || openTrack_->track().trackId != segment.sourceTrack.trackID() ||
      openTrack_->asset() != segment.sourceTrack.asset()) {
    openDecoder(segment.sourceTrack);
  }
  if (byPresentation_.empty()) return nullptr;
  const QuickTimeTrack& t = openTrack_->track();

  const MediaTime clamped = std::clamp(compositionTime, segment.compositionStart, segment.compositionEnd());
  const MediaTime sourceTime = segment.sourceRange.start + (clamped - segment.compositionStart);
  const std::int64_t ticks = sourceTime.convertScale(t.timescale).value;
  // Finds the last sample starting at or before ticks: with starts 0, 100 and 200, 150 stops at
  // 200 and steps back to 100. Ahead of the first start, the first sample is kept.
  auto at = std::upper_bound(byPresentation_.begin(), byPresentation_.end(), ticks,
                             [](std::int64_t value, const Sample& s) { return value < s.presentation; });
  if (at != byPresentation_.begin()) --at;
  const Sample target = *at;
  std::size_t sync = target.decodeIndex;
  while (sync > 0 && !t.samples[sync].isSync) --sync;

  const bool behind = current_ && target.presentation < current_->presentation;
  // Samples before the sync sample need not be decoded; one already sent is not sent again.
  const bool pastSync = sync > nextDecode_;
  // Going forward with sample 10 next, a sync sample at 48 restarts there, while one at 5 lets
  // decoding run on from 10.
  if (behind || pastSync) restartAt(sync);

  const auto handOut = [&](const Decoded& decoded) {
    lastFrameTime_ = segment.compositionStart + (t.time(decoded.presentation) - segment.sourceRange.start);
    return decoded.frame;
  };
  while (true) {
    while (!pending_.empty() && pending_.front().presentation <= target.presentation) {
      current_ = std::move(pending_.front());
      pending_.pop_front();
    }
    if (current_ && current_->presentation == target.presentation) return handOut(*current_);
    // Frames come in presentation order, so a later one here means the target's will not come; the
    // frame before it stands in, or the later one when there is none.
    if (!pending_.empty()) return handOut(current_ ? *current_ : pending_.front());
    if (!decodeMore()) {
      if (current_) return handOut(*current_);
      return nullptr;
    }
  }
}

std::vector<MediaTime> CompositionVideoFrames::frameTimes() const {
  std::vector<MediaTime> times;
  for (const auto& segment : segments_) {
    for (const MediaTime& time : segment.sourceTrack.samplePresentationTimes()) {
      // The range is half-open: 2–5 s placed at 10 s maps a sample at 3 s to 11 s and leaves out
      // one at 5 s.
      if (time < segment.sourceRange.start || time >= segment.sourceRange.end) continue;
      times.push_back(segment.compositionStart + (time - segment.sourceRange.start));
    }
  }
  std::sort(times.begin(), times.end());
  return times;
}

}  // namespace rimlo

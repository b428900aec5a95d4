#include "media/codec/AacEncoder.h"

#include <algorithm>
#include <string>

#include "media/codec/FfmpegLogging.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace rimlo {

AacEncoder::AacEncoder(int sampleRate, int channels, int bitRate)
    : sampleRate_(sampleRate),
      channels_(channels),
      bitRate_(bitRate),
      frame_(av_frame_alloc()),
      packet_(av_packet_alloc()) {
  routeFfmpegLogging();
  if (sampleRate <= 0 || channels <= 0 || channels > 8)
    throw EncoderError("AAC of " + std::to_string(channels) + " channels at " + std::to_string(sampleRate) + " Hz");
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
  if (codec == nullptr) throw EncoderError("this FFmpeg has no AAC encoder");
  context_ = OwnedCodecContext(avcodec_alloc_context3(codec));
  if (!context_ || !frame_ || !packet_) throw EncoderError("no memory for an AAC encoder");
  context_->sample_rate = sampleRate;
  context_->sample_fmt = AV_SAMPLE_FMT_FLTP;
  av_channel_layout_default(&context_->ch_layout, channels);
  context_->bit_rate = bitRate;
  context_->time_base = AVRational{1, sampleRate};
  context_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (avcodec_open2(context_.get(), codec, nullptr) < 0) {
    throw EncoderError("the AAC encoder refused " + std::to_string(channels) + " channels at " +
                       std::to_string(sampleRate) + " Hz");
  }
  configuration_.assign(context_->extradata, context_->extradata + context_->extradata_size);
  delay_ = context_->initial_padding;
  frameSize_ = context_->frame_size > 0 ? context_->frame_size : 1024;
  frame_->format = AV_SAMPLE_FMT_FLTP;
  frame_->nb_samples = frameSize_;
  frame_->sample_rate = sampleRate;
  av_channel_layout_copy(&frame_->ch_layout, &context_->ch_layout);
  if (av_frame_get_buffer(frame_.get(), 0) < 0) throw EncoderError("no memory for sound");
}

std::size_t AacEncoder::take(const std::int16_t* interleaved, std::size_t frames) {
  if (filled_ == 0 && av_frame_make_writable(frame_.get()) < 0) throw EncoderError("sound not writable");
  const auto taken = std::min<std::size_t>(frames, static_cast<std::size_t>(frameSize_ - filled_));
  for (int channel = 0; channel < channels_; ++channel) {
    auto* plane = reinterpret_cast<float*>(frame_->data[channel]) + filled_;
    if (interleaved == nullptr) {
      std::fill_n(plane, taken, 0.0f);
      continue;
    }
    for (std::size_t i = 0; i < taken; ++i) {
      plane[i] =
          static_cast<float>(interleaved[i * static_cast<std::size_t>(channels_) + static_cast<std::size_t>(channel)]) /
          32768.0f;
    }
  }
  filled_ += static_cast<int>(taken);
  consumed_ += static_cast<std::int64_t>(taken);
  return taken;
}

void AacEncoder::encode(const std::int16_t* interleaved, std::size_t frames, std::vector<Packet>& out) {
  while (frames > 0) {
    const std::size_t taken = take(interleaved, frames);
    interleaved += taken * static_cast<std::size_t>(channels_);
    frames -= taken;
    if (filled_ == frameSize_) sendPending(out);
  }
}

void AacEncoder::encodeSilence(std::int64_t frames, std::vector<Packet>& out) {
  while (frames > 0) {
    frames -= static_cast<std::int64_t>(take(nullptr, static_cast<std::size_t>(frames)));
    if (filled_ == frameSize_) sendPending(out);
  }
}

void AacEncoder::finish(std::vector<Packet>& out) {
  if (filled_ > 0) {
    // The last packet is padded with silence; its duration still counts only the frames given.
    const int given = filled_;
    take(nullptr, static_cast<std::size_t>(frameSize_ - filled_));
    consumed_ -= frameSize_ - given;
    sendPending(out);
  }
  if (avcodec_send_frame(context_.get(), nullptr) < 0) throw EncoderError("the AAC encoder could not be drained");
  receive(out);
}

void AacEncoder::sendPending(std::vector<Packet>& out) {
  frame_->pts = nextPts_;
  nextPts_ += frameSize_;
  filled_ = 0;
  if (avcodec_send_frame(context_.get(), frame_.get()) < 0) throw EncoderError("the AAC encoder refused sound");
  receive(out);
}

void AacEncoder::receive(std::vector<Packet>& out) {
  while (true) {
    const int status = avcodec_receive_packet(context_.get(), packet_.get());
    if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return;
    if (status < 0) throw EncoderError("the AAC encoder failed");
    Packet packet;
    packet.data.assign(packet_->data, packet_->data + packet_->size);
    packet.pts = packet_->pts;
    packet.duration = packet_->duration > 0 ? packet_->duration : frameSize_;
    av_packet_unref(packet_.get());
    out.push_back(std::move(packet));
  }
}

}  // namespace rimlo

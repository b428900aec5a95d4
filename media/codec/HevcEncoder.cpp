#include "media/codec/HevcEncoder.h"

#include <sched.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "media/codec/FfmpegLogging.h"
#include "media/core/FfmpegHandles.h"
#include "media/quicktime/HevcDecoderConfiguration.h"

extern "C" {
#include <libavutil/hwcontext.h>
#include <libavutil/opt.h>
}

namespace rimlo {
namespace {

enum class Kind { software, vaapi, nvenc };

struct Candidate {
  Kind kind;
  std::string name;
  std::string device;  // the render node, for VA-API
};

std::string firstRenderNode() {
  std::error_code error;
  std::vector<std::string> nodes;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("renderD", 0) == 0) nodes.push_back(entry.path().string());
  }
  std::sort(nodes.begin(), nodes.end());
  return nodes.empty() ? std::string() : nodes.front();
}

std::vector<Candidate> candidates(const HevcEncoderSettings& settings) {
  std::vector<Candidate> result;
  if (settings.allowHardware) {
    // Only where the device exists: opening an encoder without one fills the log with its errors.
    if (const std::string node = firstRenderNode(); !node.empty()) result.push_back({Kind::vaapi, "hevc_vaapi", node});
    std::error_code error;
    if (std::filesystem::exists("/dev/nvidiactl", error)) result.push_back({Kind::nvenc, "hevc_nvenc", {}});
  }
  result.push_back({Kind::software, "libx265", {}});
  return result;
}

std::string describeStatus(int status) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(status, text, sizeof text);
  return text;
}

class LibavcodecHevcEncoder final : public VideoEncoder {
 public:
  LibavcodecHevcEncoder(const Candidate& candidate, const HevcEncoderSettings& settings)
      : name_(candidate.name),
        kind_(candidate.kind),
        width_(settings.width),
        height_(settings.height),
        packet_(av_packet_alloc()) {
    const AVCodec* codec = avcodec_find_encoder_by_name(candidate.name.c_str());
    if (codec == nullptr) throw EncoderError("this FFmpeg has no " + name_ + " encoder");
    context_ = OwnedCodecContext(avcodec_alloc_context3(codec));
    if (!context_ || !packet_) throw EncoderError("no memory for an HEVC encoder");
    context_->width = width_;
    context_->height = height_;
    context_->time_base = AVRational{1, settings.timeBase};
    context_->framerate = AVRational{std::max(1, settings.framesPerSecond), 1};
    // Key frames come by time (the caller forces them); this is only the longest stretch without one.
    context_->gop_size = std::max(1, static_cast<int>(settings.keyFrameIntervalSeconds * settings.framesPerSecond));
    context_->max_b_frames = 0;
    context_->color_range = AVCOL_RANGE_MPEG;
    context_->color_primaries = AVCOL_PRI_BT709;
    context_->color_trc = AVCOL_TRC_BT709;
    context_->colorspace = AVCOL_SPC_BT709;
    // Parameter sets in the track's configuration record only.
    context_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    switch (kind_) {
      case Kind::software:
        openSoftware(settings);
        break;
      case Kind::vaapi:
        openVaapi(candidate.device, settings);
        break;
      case Kind::nvenc:
        openNvenc(settings);
        break;
    }
    if (const int status = avcodec_open2(context_.get(), codec, nullptr); status < 0) {
      throw EncoderError(name_ + " refused " + std::to_string(width_) + "x" + std::to_string(height_) + ": " +
                         describeStatus(status));
    }
    if (context_->extradata == nullptr || context_->extradata_size <= 0)
      throw EncoderError(name_ + " wrote no parameter sets");
    configuration_ = hevcDecoderConfigurationRecord(ByteView(context_->extradata, context_->extradata_size));
  }

  const std::string& name() const override { return name_; }
  AVPixelFormat pictureFormat() const override { return format_; }
  int width() const override { return width_; }
  int height() const override { return height_; }
  const Bytes& decoderConfiguration() const override { return configuration_; }

  void encode(AVFrame& picture, std::int64_t pts, bool keyFrame, std::vector<EncodedVideoPacket>& out) override {
    AVFrame* sent = &picture;
    if (kind_ == Kind::vaapi) {
      av_frame_unref(hardwareFrame_.get());
      if (av_hwframe_get_buffer(framesContext_.get(), hardwareFrame_.get(), 0) < 0 ||
          av_hwframe_transfer_data(hardwareFrame_.get(), &picture, 0) < 0) {
        throw EncoderError(name_ + " could not take a picture to the device");
      }
      sent = hardwareFrame_.get();
    }
    sent->pts = pts;
    sent->pict_type = keyFrame ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    if (const int status = avcodec_send_frame(context_.get(), sent); status < 0)
      throw EncoderError(name_ + " refused a picture: " + describeStatus(status));
    receive(out);
  }

  void finish(std::vector<EncodedVideoPacket>& out) override {
    if (const int status = avcodec_send_frame(context_.get(), nullptr); status < 0 && status != AVERROR_EOF)
      throw EncoderError(name_ + " could not be drained: " + describeStatus(status));
    receive(out);
  }

 private:
  void openSoftware(const HevcEncoderSettings& settings) {
    format_ = AV_PIX_FMT_YUV420P;
    context_->pix_fmt = format_;
    const int frameThreads = std::max(1, settings.frameThreads);
    const int pool = settings.poolThreads > 0 ? settings.poolThreads : usableCoreCount();
    // zerolatency turns frame threads down to one: the parameters given after it decide.
    av_opt_set(context_->priv_data, "preset", "ultrafast", 0);
    av_opt_set(context_->priv_data, "tune", "zerolatency", 0);
    av_opt_set_double(context_->priv_data, "crf", settings.quality, 0);
    av_opt_set_int(context_->priv_data, "forced-idr", 1, 0);
    const std::string parameters = "frame-threads=" + std::to_string(frameThreads) + ":pools=" + std::to_string(pool) +
                                   ":log-level=error:repeat-headers=0";
    av_opt_set(context_->priv_data, "x265-params", parameters.c_str(), 0);
  }

  void openVaapi(const std::string& node, const HevcEncoderSettings& settings) {
    format_ = AV_PIX_FMT_NV12;
    if (av_hwdevice_ctx_create(device_.out(), AV_HWDEVICE_TYPE_VAAPI, node.c_str(), nullptr, 0) < 0)
      throw EncoderError("no VA-API device at " + node);
    framesContext_ = OwnedBufferRef(av_hwframe_ctx_alloc(device_.get()));
    if (!framesContext_) throw EncoderError("no VA-API frames");
    auto* frames = reinterpret_cast<AVHWFramesContext*>(framesContext_->data);
    frames->format = AV_PIX_FMT_VAAPI;
    frames->sw_format = AV_PIX_FMT_NV12;
    frames->width = width_;
    frames->height = height_;
    frames->initial_pool_size = 16;
    if (av_hwframe_ctx_init(framesContext_.get()) < 0) throw EncoderError("VA-API frames of this size do not open");
    context_->pix_fmt = AV_PIX_FMT_VAAPI;
    context_->hw_frames_ctx = av_buffer_ref(framesContext_.get());
    context_->global_quality = settings.quality;
    av_opt_set(context_->priv_data, "rc_mode", "CQP", 0);
    hardwareFrame_ = OwnedFrame(av_frame_alloc());
    if (!hardwareFrame_) throw EncoderError("no memory for a device picture");
  }

  void openNvenc(const HevcEncoderSettings& settings) {
    format_ = AV_PIX_FMT_YUV420P;
    context_->pix_fmt = format_;
    av_opt_set(context_->priv_data, "preset", "p1", 0);
    av_opt_set(context_->priv_data, "tune", "ull", 0);
    av_opt_set(context_->priv_data, "rc", "vbr", 0);
    av_opt_set_int(context_->priv_data, "cq", settings.quality, 0);
    av_opt_set_int(context_->priv_data, "forced-idr", 1, 0);
  }

  void receive(std::vector<EncodedVideoPacket>& out) {
    while (true) {
      const int status = avcodec_receive_packet(context_.get(), packet_.get());
      if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return;
      if (status < 0) throw EncoderError(name_ + " failed: " + describeStatus(status));
      EncodedVideoPacket packet;
      packet.data = hevcSampleFromAnnexB(ByteView(packet_->data, static_cast<std::size_t>(packet_->size)));
      packet.pts = packet_->pts;
      packet.isKeyFrame = (packet_->flags & AV_PKT_FLAG_KEY) != 0;
      av_packet_unref(packet_.get());
      out.push_back(std::move(packet));
    }
  }

  const std::string name_;
  const Kind kind_;
  const int width_;
  const int height_;
  AVPixelFormat format_ = AV_PIX_FMT_YUV420P;
  OwnedBufferRef device_;
  OwnedBufferRef framesContext_;
  OwnedFrame hardwareFrame_;
  OwnedCodecContext context_;
  OwnedPacket packet_;
  Bytes configuration_;
};

}  // namespace

int usableCoreCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return std::max(1, CPU_COUNT(&set));
}

std::vector<std::string> hevcEncoderCandidates(const HevcEncoderSettings& settings) {
  std::vector<std::string> names;
  for (const auto& candidate : candidates(settings)) names.push_back(candidate.name);
  return names;
}

std::unique_ptr<VideoEncoder> openHevcEncoder(const HevcEncoderSettings& settings) {
  routeFfmpegLogging();
  if (settings.width <= 0 || settings.height <= 0 || settings.timeBase <= 0)
    throw EncoderError("an HEVC picture of " + std::to_string(settings.width) + "x" + std::to_string(settings.height));
  std::string reasons;
  for (const auto& candidate : candidates(settings)) {
    try {
      return std::make_unique<LibavcodecHevcEncoder>(candidate, settings);
    } catch (const std::exception& error) {
      if (!reasons.empty()) reasons += "; ";
      reasons += error.what();
    }
  }
  throw EncoderError("no HEVC encoder opens: " + reasons);
}

}  // namespace rimlo

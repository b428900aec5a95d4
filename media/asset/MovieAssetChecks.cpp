#include "media/asset/MovieAssetChecks.h"

#include <cstring>

#include "media/core/FfmpegHandles.h"
#include "media/quicktime/QuickTimeBoxTree.h"

extern "C" {
#include <libavutil/mem.h>
}

namespace rimlo::asset {

namespace {

// Empty when libavcodec's HEVC decoder opens on `configuration`; else why not.
std::string hevcDecoderProblem(const Bytes& configuration) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_HEVC);
  if (codec == nullptr) return "libavcodec has no HEVC decoder";
  OwnedCodecContext context(avcodec_alloc_context3(codec));
  if (!context) return "libavcodec cannot make a decoder";
  context->thread_count = 1;
  // libavcodec reads its extradata with padding behind it, and frees it with the context.
  auto* extradata = static_cast<std::uint8_t*>(av_mallocz(configuration.size() + AV_INPUT_BUFFER_PADDING_SIZE));
  if (extradata == nullptr) return "no memory for the decoder configuration";
  if (!configuration.empty()) std::memcpy(extradata, configuration.data(), configuration.size());
  context->extradata = extradata;
  context->extradata_size = static_cast<int>(configuration.size());
  if (avcodec_open2(context.get(), codec, nullptr) < 0) return "its hvcC does not open the HEVC decoder";
  return {};
}

}  // namespace

std::string whyNotPlayable(const QuickTimeMovie& movie) {
  for (const auto& track : movie.tracks) {
    if (track.mediaType != QuickTimeMediaType::video) continue;
    const std::string where = "video track " + std::to_string(track.trackId);
    for (const auto& entry : track.sampleEntries) {
      const auto* video = std::get_if<VideoSampleEntry>(&entry);
      const FourCC format = sampleEntryFormat(entry);
      if (video == nullptr || (format != fourcc("hvc1") && format != fourcc("hev1"))) {
        return where + " is " + fourccText(format) + ", not HEVC";
      }
      if (video->configurationType != fourcc("hvcC")) return where + " has no hvcC";
      if (auto problem = hevcDecoderProblem(video->configuration); !problem.empty()) return where + ": " + problem;
    }
  }
  return {};
}

std::string whereProtected(const QuickTimeMovie& movie, const FileSource& source, const QuickTimeReaderLimits& limits) {
  for (const auto& track : movie.tracks) {
    for (const auto& entry : track.sampleEntries) {
      const FourCC format = sampleEntryFormat(entry);
      if (format == fourcc("encv") || format == fourcc("enca")) {
        return "track " + std::to_string(track.trackId) + " is " + fourccText(format);
      }
    }
  }
  std::string found;
  walkQuickTimeBoxes(source, limits, [&](const QuickTimeBoxNode& node) {
    if (found.empty() && node.type == fourcc("sinf")) found = node.path;
  });
  return found;
}

}  // namespace rimlo::asset

#pragma once
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
}

#include "foundation/handles/Owned.h"

// Handles for the FFmpeg objects this program holds; FFmpeg's frees take the address of the pointer.
namespace rimlo {

using OwnedCodecContext = OwnedThroughAddress<AVCodecContext, avcodec_free_context>;
using OwnedFrame = OwnedThroughAddress<AVFrame, av_frame_free>;
using OwnedPacket = OwnedThroughAddress<AVPacket, av_packet_free>;
// A reference to a hardware device or frames context.
using OwnedBufferRef = OwnedThroughAddress<AVBufferRef, av_buffer_unref>;

}  // namespace rimlo

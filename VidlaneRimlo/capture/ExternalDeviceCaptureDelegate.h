#pragma once
#include "VidlaneRimlo/capture/CaptureOrientation.h"
#include "media/core/SampleBuffer.h"

namespace rimlo {

// A tap on a device's capture: the live view, the sound, the dimensions detector, the recorder.
// Every tap implements all four operations (empty where it needs none). They are called on the
// capture's delivery threads (video and audio may overlap) or the thread that changed a state;
// they must return quickly, never wait for the main queue, and never throw. A tap may release
// its own subscription inside any of them; it is not called again afterwards.
class ExternalDeviceCaptureDelegate {
 public:
  virtual ~ExternalDeviceCaptureDelegate() = default;
  virtual void didOutputVideoSampleBuffer(const SampleBufferRef& sampleBuffer) = 0;
  virtual void didOutputAudioSampleBuffer(const SampleBufferRef& sampleBuffer) = 0;
  virtual void didChangeOrientation(const CaptureOrientation& orientation) = 0;
  virtual void didChangeSampleTiming(const CaptureSampleTimingChange& sampleTiming) = 0;
};

}  // namespace rimlo

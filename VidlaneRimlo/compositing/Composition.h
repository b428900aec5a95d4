#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "VidlaneRimlo/compositing/Template.h"
#include "VidlaneRimlo/recording/ExternalDeviceRecording.h"
#include "media/composition/AudioMix.h"
#include "media/composition/CompositionExportSession.h"
#include "media/composition/CompositionImageGenerator.h"
#include "media/composition/CompositionPlayerItem.h"
#include "media/composition/CompositionReaderOutput.h"

namespace rimlo {

// A recording made ready to be played, sampled for still frames or exported with a template:
// its tracks from time zero, a video composition whose frames the template's compositor draws
// (30 per second, at the template's size), no audio mix, and how a compositor is prepared.
//
// A plain value; copies share the template. The creation operations make an object over the
// composition and prepare its compositor in one step; their compositors' queues and exports run
// on the executor the recording's asset loads on (the pool), which must outlive them. Any thread.
class Composition {
 public:
  // Throws what building the recording's composition throws.
  template <Template T>
  Composition(const ExternalDeviceRecording& recording, T look);

  TrackComposition trackComposition;
  VideoComposition videoComposition;
  std::optional<AudioMix> audioMix;  // never set from a recording

  // Prepares `compositor` (as an object made from this composition reports it) with the
  // template and the recording's natural size. Throws TemplateError(cantConfigureTemplate) after
  // "Compositor is not of expected type: ..." when it is missing or of another class, or what
  // the template's configure throws.
  void configure(VideoCompositor* compositor) const { configure_(compositor); }

  // Each throws what configure() throws, and then returns nothing.
  std::unique_ptr<CompositionPlayerItem> makePlayerItem() const;
  // Null, without preparing anything, for a preset the export does not know.
  std::unique_ptr<CompositionExportSession> makeExportSession(const std::string& presetName) const;
  std::unique_ptr<CompositionImageGenerator> makeImageGenerator() const;
  std::unique_ptr<CompositionReaderOutput> makeReaderOutput(
      std::optional<CompositionReaderOutput::VideoSettings> videoSettings = std::nullopt) const;

 private:
  // Logs the line for a compositor of the wrong class (or none) and throws.
  [[noreturn]] static void refuse(const VideoCompositor* compositor);

  Executor* executor_;
  std::function<void(VideoCompositor*)> configure_;
};

template <Template T>
Composition::Composition(const ExternalDeviceRecording& recording, T look) : executor_(&recording.asset()->executor()) {
  const MediaSize size = look.templateSize();
  auto parts = recording.makeComposition(VideoCompositorFactory::of<typename T::Compositor>(), size);
  trackComposition = std::move(parts.trackComposition);
  videoComposition = std::move(parts.videoComposition);
  const MediaSize naturalSize = parts.naturalSize;
  configure_ = [look = std::make_shared<const T>(std::move(look)), naturalSize](VideoCompositor* compositor) {
    if (compositor == nullptr || typeid(*compositor) != typeid(typename T::Compositor)) refuse(compositor);
    look->configure(static_cast<typename T::Compositor&>(*compositor), naturalSize);
  };
}

}  // namespace rimlo

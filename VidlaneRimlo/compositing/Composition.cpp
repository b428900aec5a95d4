#include "VidlaneRimlo/compositing/Composition.h"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>

#include "VidlaneRimlo/compositing/TemplateError.h"
#include "foundation/logging/Logger.h"

namespace rimlo {

namespace {

const Logger& logger() {
  static const Logger instance = Logger::kit("VidlaneRimlo/Composition");
  return instance;
}

// "nil", or the class and address of the instance, as the optional was received.
std::string describe(const VideoCompositor* compositor) {
  if (compositor == nullptr) return "nil";
  const char* mangled = typeid(*compositor).name();
  int status = 0;
  char* readable = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string name = status == 0 && readable != nullptr ? readable : mangled;
  std::free(readable);
  char address[32];
  std::snprintf(address, sizeof(address), "%p", static_cast<const void*>(compositor));
  return "Optional(<" + name + ": " + address + ">)";
}

}  // namespace

void Composition::refuse(const VideoCompositor* compositor) {
  logger().error("Compositor is not of expected type: %{public}s", describe(compositor));
  throw TemplateError(TemplateError::Case::cantConfigureTemplate);
}

std::unique_ptr<CompositionPlayerItem> Composition::makePlayerItem() const {
  auto item = std::make_unique<CompositionPlayerItem>(trackComposition, videoComposition, audioMix, *executor_);
  configure_(item->customVideoCompositor());
  return item;
}

std::unique_ptr<CompositionExportSession> Composition::makeExportSession(const std::string& presetName) const {
  auto session = CompositionExportSession::make(trackComposition, videoComposition, audioMix, presetName, *executor_);
  if (!session) return nullptr;
  configure_(session->customVideoCompositor());
  return session;
}

std::unique_ptr<CompositionImageGenerator> Composition::makeImageGenerator() const {
  auto generator = std::make_unique<CompositionImageGenerator>(trackComposition, videoComposition, *executor_);
  configure_(generator->customVideoCompositor());
  return generator;
}

std::unique_ptr<CompositionReaderOutput> Composition::makeReaderOutput(
    std::optional<CompositionReaderOutput::VideoSettings> videoSettings) const {
  auto output =
      std::make_unique<CompositionReaderOutput>(trackComposition, videoComposition, videoSettings, *executor_);
  configure_(output->customVideoCompositor());
  return output;
}

}  // namespace rimlo

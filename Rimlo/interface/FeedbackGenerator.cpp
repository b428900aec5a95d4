#include "Rimlo/interface/FeedbackGenerator.h"

#include "foundation/files/ResourceDirectory.h"
#include "foundation/logging/Logger.h"
#include "foundation/threading/MainQueue.h"
#include "media/core/MediaStartup.h"

namespace rimlo {
namespace {

const Logger& logger() {
  static const Logger instance = Logger::app("Rimlo/FeedbackGenerator");
  return instance;
}

void deleteLife(gpointer data) {
  delete static_cast<std::weak_ptr<void>*>(data);
}

}  // namespace

struct FeedbackGenerator::Life {
  FeedbackGenerator* generator;  // main thread only
};

std::filesystem::path FeedbackGenerator::successSound() {
  return resourcePath("sounds/success", "wav");
}

FeedbackGenerator::FeedbackGenerator(const std::filesystem::path& sound, const std::string& audioSink)
    : life_(std::make_shared<Life>(Life{this})) {
  std::error_code error;
  if (sound.empty() || !std::filesystem::is_regular_file(sound, error)) return;
  startMedia();
  GstElementRef playbin = sinkFloating(gst_element_factory_make("playbin", nullptr));
  GstElementRef sink = sinkFloating(gst_element_factory_make(audioSink.c_str(), nullptr));
  OwnedGChars uri(gst_filename_to_uri(sound.c_str(), nullptr));
  if (!playbin || !sink || !uri) {
    logger().error("The feedback sound cannot be played: GStreamer's playbin or %{public}s is missing", audioSink);
    return;
  }
  g_object_set(playbin.get(), "uri", uri.get(), "audio-sink", sink.get(), nullptr);
  const auto bus = GstBusRef::adopt(gst_element_get_bus(playbin.get()));
  gst_bus_set_sync_handler(bus.get(), onBusMessage, new std::weak_ptr<void>(life_), deleteLife);
  playbin_ = std::move(playbin);
  prepareToPlay();
}

FeedbackGenerator::~FeedbackGenerator() {
  if (!playbin_) return;
  gst_element_set_state(playbin_.get(), GST_STATE_NULL);
  const auto bus = GstBusRef::adopt(gst_element_get_bus(playbin_.get()));
  gst_bus_set_sync_handler(bus.get(), nullptr, nullptr, nullptr);
}

void FeedbackGenerator::prepareToPlay() {
  if (!playbin_) return;
  GstState state = GST_STATE_NULL, pending = GST_STATE_VOID_PENDING;
  gst_element_get_state(playbin_.get(), &state, &pending, 0);
  if (state == GST_STATE_PLAYING || pending == GST_STATE_PLAYING) return;
  gst_element_set_state(playbin_.get(), GST_STATE_PAUSED);
}

void FeedbackGenerator::play() {
  if (!playbin_) return;
  GstState state = GST_STATE_NULL;
  gst_element_get_state(playbin_.get(), &state, nullptr, 0);
  // A flushing seek restarts the sound also after its end; before the player has its first
  // picture of the stream there is nothing to seek in, and it starts from the beginning anyway.
  if (state >= GST_STATE_PAUSED) {
    gst_element_seek_simple(playbin_.get(), GST_FORMAT_TIME,
                            static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE), 0);
  }
  gst_element_set_state(playbin_.get(), GST_STATE_PLAYING);
}

GstBusSyncReply FeedbackGenerator::onBusMessage(GstBus*, GstMessage* message, gpointer data) {
  // Dropped messages are ours to release.
  const auto dropped = GstMessageRef::adopt(message);
  const std::weak_ptr<void> life = *static_cast<std::weak_ptr<void>*>(data);
  if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS) {
    MainQueue::main().post([life] {
      if (auto alive = std::static_pointer_cast<Life>(life.lock())) alive->generator->playedToEnd.send();
    });
  } else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
    OwnedGError error;
    OwnedGChars debug;
    gst_message_parse_error(message, error.out(), debug.out());
    logger().error("The feedback sound failed: %{public}s", std::string(error ? error->message : "unknown error"));
    // A failed player starts over from its file at the next prepareToPlay() or play().
    MainQueue::main().post([life] {
      if (auto alive = std::static_pointer_cast<Life>(life.lock()))
        gst_element_set_state(alive->generator->playbin_.get(), GST_STATE_READY);
    });
  }
  return GST_BUS_DROP;
}

}  // namespace rimlo

#pragma once
#include <filesystem>
#include <memory>
#include <string>

#include "foundation/globals/Installed.h"
#include "foundation/signals/Signal.h"
#include "media/core/GstHandles.h"

namespace rimlo {

// The "success" chime of the onboarding steps, played through a GStreamer playbin. A missing sound
// file or a player that cannot be made leaves it silent, and then prepareToPlay() and play() do
// nothing. Main thread only (its bus messages arrive on the main queue).
class FeedbackGenerator {
 public:
  // The process's one, as the shell installed it.
  static FeedbackGenerator& shared() { return Installed<FeedbackGenerator>::get(); }
  // The chime among the application's resources ("sounds/success.wav"), or an empty path.
  static std::filesystem::path successSound();

  // A player of `sound` into the audio sink made by the GStreamer element factory `audioSink`,
  // prepared once; silent without the file or the elements.
  explicit FeedbackGenerator(const std::filesystem::path& sound, const std::string& audioSink = "autoaudiosink");
  // Stops the sound and joins the player's threads.
  ~FeedbackGenerator();
  FeedbackGenerator(const FeedbackGenerator&) = delete;
  FeedbackGenerator& operator=(const FeedbackGenerator&) = delete;

  bool hasPlayer() const { return static_cast<bool>(playbin_); }
  // Loads the sound and waits, paused, at its start, so that play() sounds at once.
  void prepareToPlay();
  // Plays the sound from its start, also while it still sounds.
  void play();

  // Each time the sound has played to its end, on the main thread.
  Signal<> playedToEnd;

 private:
  struct Life;
  static GstBusSyncReply onBusMessage(GstBus* bus, GstMessage* message, gpointer data);

  GstElementRef playbin_;
  std::shared_ptr<Life> life_;  // what the bus handler's posts find, or not once this is gone
};

}  // namespace rimlo

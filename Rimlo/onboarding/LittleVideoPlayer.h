#pragma once
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <chrono>
#include <vector>

#include "foundation/logging/Logger.h"
#include "media/core/GstHandles.h"

typedef struct _GstAppSink GstAppSink;

namespace rimlo {

// Plays one short clip from a file, optionally looping and muted, and publishes how far playback
// has come: playing or completed, and the last of the caller's points in time it has passed.
//
// A GStreamer playbin: the video goes into an appsink as BGRx pictures, the latest one kept as a
// QImage for LittleVideoPlayerView; end of stream and errors come through the bus watch on the main
// loop. A boundary counts as crossed when a delivered picture's time passes it. Releasing the player
// stops the pipeline (its streaming threads end before the destructor returns). Main thread only.
class LittleVideoPlayer : public QObject {
  Q_OBJECT

 public:
  enum class PlaybackState { playing, paused, completed };
  // The last boundary passed: `start`, or the intermediate boundary at `index` (among the caller's
  // boundaries in ascending order).
  struct CrossedBoundary {
    enum class Kind { intermediate, start };
    Kind kind = Kind::start;
    int index = 0;
    static CrossedBoundary start() { return {}; }
    static CrossedBoundary intermediate(int index) { return {Kind::intermediate, index}; }
    bool operator==(const CrossedBoundary&) const = default;
  };
  enum Option : int { autoplay = 1, loop = 2, muted = 4 };
  using Options = int;
  using Time = std::chrono::nanoseconds;
  // The start boundary: 0.0333 s.
  static constexpr Time kStartBoundary{33'300'000};

  // How pictures are delivered: at the clip's pace (the screen), or as fast as they decode (tests
  // and benchmarks, which never wait for a clip to play).
  enum class Pace { realTime, asFastAsDecoded };

  // With `autoplay` the clip starts before this returns. A clip that cannot be opened or decoded is
  // reported by failed() from the main loop, never thrown.
  LittleVideoPlayer(const QString& file, Options options, std::vector<Time> intermediateBoundaries,
                    Pace pace = Pace::realTime, QObject* parent = nullptr);
  ~LittleVideoPlayer() override;
  LittleVideoPlayer(const LittleVideoPlayer&) = delete;
  LittleVideoPlayer& operator=(const LittleVideoPlayer&) = delete;

  // Starts or resumes; after a completed playback first rewinds to the start (publishing `start`).
  // Publishes `playing`.
  void play();

  PlaybackState playbackState() const { return playbackState_; }
  CrossedBoundary lastCrossedBoundary() const { return lastCrossedBoundary_; }
  // The latest picture delivered; null before the first. It stays after the end.
  const QImage& currentFrame() const { return frame_; }
  // Whether boundaries are watched at all (only when intermediate ones were given).
  bool observesBoundaries() const { return !boundaries_.empty(); }
  bool hasFailed() const { return failed_; }
  bool isMuted() const;

  // The boundary rule: among `sorted` (the start boundary and the intermediate ones, ascending), the
  // last one strictly earlier than `now`; its first entry or none is `start`, entry i ≥ 1 is
  // intermediate(i − 1). Pure.
  static CrossedBoundary crossedBoundary(const std::vector<Time>& sorted, Time now);

 signals:
  // Every publication, also of an unchanged value.
  void playbackStateChanged(rimlo::LittleVideoPlayer::PlaybackState state);
  void lastCrossedBoundaryChanged(rimlo::LittleVideoPlayer::CrossedBoundary boundary);
  // A new picture is in currentFrame().
  void frameChanged();
  // A looping clip went back to its start.
  void looped();
  // The clip cannot be played; `reason` in words. Playback stops.
  void failed(const QString& reason);

 private:
  static gboolean busMessage(GstBus* bus, GstMessage* message, gpointer self);
  static GstFlowReturn newSample(GstAppSink* sink, gpointer self);
  void deliver(QImage frame, Time time);
  void publishPlaybackState(PlaybackState state);
  void publishBoundary(CrossedBoundary boundary);

  const Logger logger_ = Logger::app("LittleVideoPlayer");
  const bool loop_;
  const std::vector<Time> boundaries_;  // start first, ascending; empty without intermediate ones
  GstElementRef pipeline_;
  guint busWatch_ = 0;
  PlaybackState playbackState_ = PlaybackState::playing;
  CrossedBoundary lastCrossedBoundary_;
  // How many boundaries the last delivered picture had passed.
  std::size_t passed_ = 0;
  QImage frame_;
  bool failed_ = false;
};

// Shows a player's latest picture, scaled to fill the widget (the picture's aspect kept, the
// overflow cut off, centred). Main thread only.
class LittleVideoPlayerView : public QWidget {
  Q_OBJECT

 public:
  explicit LittleVideoPlayerView(LittleVideoPlayer* player, QWidget* parent = nullptr);
  // Shows `player` from now on (the same player leaves the view as it is).
  void setPlayer(LittleVideoPlayer* player);
  LittleVideoPlayer* player() const { return player_.data(); }
  // How many pictures it has painted.
  int paintedFrames() const { return paintedFrames_; }

 signals:
  // After a paint that drew a picture of the player.
  void framePainted();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QPointer<LittleVideoPlayer> player_;
  QMetaObject::Connection frames_;
  int paintedFrames_ = 0;
};

}  // namespace rimlo

#pragma once
#include <QImage>
#include <QTimer>
#include <QWidget>
#include <memory>
#include <mutex>
#include <optional>

#include "media/composition/CompositionPlayer.h"

class QLabel;
class QSlider;
class QToolButton;

namespace rimlo {

// Shows what a CompositionPlayer presents: the latest frame fitted into the widget (keeping its
// proportions), an optional still picture over it, and the controls under it (play/pause, the
// position slider, the position and the duration). Playing stops at the end, as the desktop's
// players do, and Play there starts again from the beginning. Frames arrive on the player's thread into one
// latest-frame slot; one wake-up at a time is posted to the main queue, which takes the newest.
// Main thread, except frameHandler()'s function, which may be called from any thread and outlives
// the widget harmlessly.
class CompositionVideoWidget : public QWidget {
  Q_OBJECT

 public:
  explicit CompositionVideoWidget(QWidget* parent = nullptr);
  ~CompositionVideoWidget() override;

  // The player the controls act on (not owned; null: none). Set again for a new player.
  void setPlayer(CompositionPlayer* player);
  // What the player is given as its frame handler.
  std::function<void(const CompositionPlayer::PresentedFrame&)> frameHandler();

  // The still picture covering the video (the placeholder); none shows the video.
  void setOverlay(std::optional<QImage> image);
  const std::optional<QImage>& overlay() const { return overlay_; }
  // The frame shown now (null before the first).
  const QImage& currentFrame() const { return frame_; }
  MediaTime currentFrameTime() const { return frameTime_; }

  QToolButton* playButton() const { return playButton_; }
  QSlider* positionSlider() const { return slider_; }

 signals:
  // The widget came on screen (shown by the program, not restored by the window system).
  void appeared();
  // A new frame is shown.
  void frameShown();

 protected:
  void showEvent(QShowEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  struct Slot {
    std::mutex mutex;
    std::optional<CompositionPlayer::PresentedFrame> latest;  // guarded by mutex
    bool posted = false;                                      // guarded by mutex
    CompositionVideoWidget* widget = nullptr;                 // main thread only: cleared when the widget goes
  };

  void takeLatest();
  void updateControls();
  // Pauses a player that has played to the end; else, while playing, looks again when the end is due.
  void followPlayback();
  QRect videoRect() const;

  const std::shared_ptr<Slot> slot_ = std::make_shared<Slot>();
  CompositionPlayer* player_ = nullptr;
  QImage frame_;
  MediaTime frameTime_ = MediaTime::zero();
  std::optional<QImage> overlay_;
  QToolButton* playButton_;
  QSlider* slider_;
  QLabel* times_;
  bool sliderHeld_ = false;
  QTimer endCheck_;
};

}  // namespace rimlo

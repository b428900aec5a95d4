#pragma once
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPushButton>
#include <QVariantAnimation>
#include <QWidget>
#include <memory>

#include "Rimlo/onboarding/LittleVideoPlayer.h"

namespace rimlo {

// The first screen of first-time onboarding: the Rimlo clip, played once and muted on white, the
// headline and the subtitle, and "Get started", which fades in once the clip has finished. The
// button is never disabled while it is transparent. A clip that is missing or cannot be decoded is
// logged and the button shows at once: the screen always has a way on. Main thread only.
class WelcomeView final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kClipSide = 350;
  static constexpr std::chrono::milliseconds kFadeDuration{250};

  // Plays `clip` (the resources' clips/logo.webm by default, see defaultClip()).
  explicit WelcomeView(const QString& clip, QWidget* parent = nullptr,
                       LittleVideoPlayer::Pace pace = LittleVideoPlayer::Pace::realTime);

  static QString defaultClip();

  // The button's opacity as the screen's state has it (0, then 1 for good); the fade only draws it.
  double buttonOpacity() const { return buttonOpacity_; }
  LittleVideoPlayer* player() const { return player_; }
  LittleVideoPlayerView* clipView() const { return clipView_; }
  QLabel* headline() const { return headline_; }
  QLabel* subtitle() const { return subtitle_; }
  QPushButton* button() const { return button_; }

 signals:
  // "Get started" was clicked.
  void moveToNextPhase();

 private:
  void showButton();

  LittleVideoPlayer* player_;
  LittleVideoPlayerView* clipView_;
  QLabel* headline_;
  QLabel* subtitle_;
  QPushButton* button_;
  QGraphicsOpacityEffect* buttonEffect_;
  QVariantAnimation* fade_;
  double buttonOpacity_ = 0;
};

}  // namespace rimlo

/*
 * Lays out the welcome screen and ties its button to the clip. The player starts while the
 * constructor runs, and either its completed state or its failure leads to showButton(), which
 * starts the fade. The fade drives the opacity effect on the button, while buttonOpacity_ records
 * the decision itself. A click is passed straight on as moveToNextPhase().
 */
#include "Rimlo/onboarding/WelcomeView.h"

#include <QFrame>
#include <QGridLayout>
#include <QVBoxLayout>

#include "Rimlo/onboarding/steps/OnboardingStepFrame.h"
#include "foundation/files/ResourceDirectory.h"

namespace rimlo {

QString WelcomeView::defaultClip() {
  return QString::fromStdString((resourceDirectory() / "clips" / "logo.webm").string());
}

WelcomeView::WelcomeView(const QString& clip, QWidget* parent, LittleVideoPlayer::Pace pace) : QWidget(parent) {
  setAutoFillBackground(true);
  QPalette colours = palette();
  colours.setColor(QPalette::Window, Qt::white);
  colours.setColor(QPalette::WindowText, QColor(0x1d, 0x1d, 0x1f));
  setPalette(colours);
  setFixedWidth(OnboardingStepFrame::kWindowSize.width());

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  // Without the loop option the clip reaches completed, which is what reveals the button. No
  // boundaries are given, so the player watches none.
  player_ = new LittleVideoPlayer(clip, LittleVideoPlayer::autoplay | LittleVideoPlayer::muted, {}, pace, this);
  clipView_ = new LittleVideoPlayerView(player_, this);
  clipView_->setFixedSize(kClipSide, kClipSide);
  outer->addWidget(clipView_, 0, Qt::AlignHCenter);

  auto* divider = new QFrame(this);
  divider->setFrameShape(QFrame::HLine);
  divider->setFrameShadow(QFrame::Sunken);
  outer->addWidget(divider);

  auto* text = new QVBoxLayout();
  text->setContentsMargins(32, 32, 32, 16);
  text->setSpacing(0);
  auto* texts = new QVBoxLayout();
  texts->setSpacing(16);
  headline_ = new QLabel(tr("Plug & play iPhone mirroring"), this);
  QFont titleFont = headline_->font();
  titleFont.setPointSizeF(titleFont.pointSizeF() * 1.6);
  titleFont.setWeight(QFont::DemiBold);
  headline_->setFont(titleFont);
  headline_->setAlignment(Qt::AlignCenter);
  texts->addWidget(headline_);
  subtitle_ =
      new QLabel(tr("Rimlo shows your iPhone on your computer's desktop.") + "\n" + tr("Also works with iPad."), this);
  subtitle_->setAlignment(Qt::AlignCenter);
  subtitle_->setWordWrap(true);
  // Room for three lines and 2 pixels more: a line spacing of 16 gives 50. The text has one fixed
  // break, so wrapping can add one further line before the limit.
  subtitle_->setMaximumHeight(subtitle_->fontMetrics().lineSpacing() * 3 + 2);
  subtitle_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  texts->addWidget(subtitle_);
  text->addLayout(texts);
  text->addSpacing(8);

  // The button over a placeholder the size of a step's completion mark, which is never drawn: the
  // screen keeps the steps' proportions.
  auto* status = new QGridLayout();
  auto* placeholder = new QWidget(this);
  placeholder->setFixedSize(38, 38);
  status->addWidget(placeholder, 0, 0, Qt::AlignCenter);
  button_ = new QPushButton(tr("Get started"), this);
  buttonEffect_ = new QGraphicsOpacityEffect(button_);
  // Zero opacity stops the button from being drawn, but it keeps its place in the layout and still
  // takes clicks.
  buttonEffect_->setOpacity(0);
  button_->setGraphicsEffect(buttonEffect_);
  status->addWidget(button_, 0, 0, Qt::AlignCenter);
  text->addLayout(status);
  outer->addLayout(text);

  fade_ = new QVariantAnimation(this);
  fade_->setDuration(static_cast<int>(kFadeDuration.count()));
  fade_->setEasingCurve(QEasingCurve::InOutQuad);
  connect(fade_, &QVariantAnimation::valueChanged, this,
          [this](const QVariant& value) { buttonEffect_->setOpacity(value.toDouble()); });

  connect(button_, &QPushButton::clicked, this, &WelcomeView::moveToNextPhase);
  connect(player_, &LittleVideoPlayer::playbackStateChanged, this, [this](LittleVideoPlayer::PlaybackState state) {
    if (state == LittleVideoPlayer::PlaybackState::completed) showButton();
  });
  connect(player_, &LittleVideoPlayer::failed, this, &WelcomeView::showButton);
  // Catches a failure recorded before the connection above was made, whose signal would have been
  // missed.
  if (player_->hasFailed()) showButton();
}

// buttonOpacity_ doubles as the guard: it jumps from 0 to 1 before the fade starts, so a later
// completion or failure does not restart the animation. The exact comparison holds because no
// other values are assigned.
void WelcomeView::showButton() {
  if (buttonOpacity_ == 1) return;
  buttonOpacity_ = 1;
  fade_->setStartValue(buttonEffect_->opacity());
  fade_->setEndValue(1.0);
  fade_->start();
}

}  // namespace rimlo

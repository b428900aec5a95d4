/*
 * Maps a step's state to its button, spinner, help link and bottom inset, with applyState() as the
 * one place that does it. A change into completed passes through complete(), which adds the sound,
 * the mark and the delayed request to move on. Subclasses supply the texts and may refine the
 * process through the virtual hooks.
 */
#include "Rimlo/onboarding/steps/OnboardingStepView.h"

#include <QShowEvent>
#include <QVBoxLayout>

#include "Rimlo/metrics/Metrics.h"
#include "Rimlo/onboarding/steps/StepScheduler.h"
#include "Rimlo/support/SupportLinks.h"

namespace rimlo {

namespace {
constexpr int kControlSpacing = 4;
constexpr double kMarkUncovered = -360;
}  // namespace

QString kindWord(const ExternalDeviceRef& device, std::string_view fallback) {
  std::optional<DeviceFamily> family;
  if (device) {
    // A device without a known model leaves the family empty, which selects the fallback.
    if (const auto model = device->model()) family = model->family();
  }
  const std::string_view word = description(family, fallback);
  return QString::fromUtf8(word.data(), static_cast<qsizetype>(word.size()));
}

// The controls widget is declared, and so initialised, before the button and spinner that take it
// as their parent. The picture is moved out of the layout in the body, after the other fields have
// been read.
OnboardingStepView::OnboardingStepView(StepServices& services, Layout layout, State state, bool showOverride,
                                       ExternalDeviceRef device, QWidget* parent)
    : QWidget(parent),
      services_(services),
      controls_(new QWidget(this)),
      controlsLayout_(new QVBoxLayout(controls_)),
      help_(layout.help),
      hasOverride_(layout.hasOverride),
      layoutBottomInset_(layout.bottomInset),
      frame_(new OnboardingStepFrame(this)),
      continue_(new QPushButton(tr("Continue"), controls_)),
      spinner_(new ProgressSpinner(controls_)),
      state_(std::move(state)),
      showOverride_(showOverride),
      device_(std::move(device)) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(frame_);
  frame_->header()->setPicture(std::move(layout.picture));
  frame_->setSpacerMinimum(layout.spacerMinimum);

  controlsLayout_->setContentsMargins(0, 0, 0, 0);
  controlsLayout_->setSpacing(kControlSpacing);
  controlsLayout_->addWidget(continue_, 0, Qt::AlignHCenter);
  controlsLayout_->addWidget(spinner_, 0, Qt::AlignHCenter);
  if (help_) {
    helpLink_ = makeLinkButton(tr("Not working? Open help page"), controls_);
    controlsLayout_->addWidget(helpLink_, 0, Qt::AlignHCenter);
    connect(helpLink_, &QPushButton::clicked, this, &OnboardingStepView::helpClicked);
  }
  frame_->setControls(controls_);
  connect(continue_, &QPushButton::clicked, this, [this] { emit moveToNextPhase(true); });
}

// Kept out of the base constructor because refreshTexts() is pure virtual there; it can be called
// once the subclass part is under construction.
void OnboardingStepView::finishSetUp() {
  refreshTexts();
  applyState(false);
}

void OnboardingStepView::setState(State state) {
  // Compared before state_ is overwritten. A second completed state therefore gives false and does
  // not replay the sound or the mark.
  const bool completes = state.kind() == State::Kind::completed && state_.kind() != State::Kind::completed;
  state_ = std::move(state);
  refreshTexts();
  if (completes) {
    complete();
  } else {
    applyState(false);
  }
}

void OnboardingStepView::setShowOverride(bool showOverride) {
  showOverride_ = showOverride;
  applyState(false);
}

void OnboardingStepView::setDevice(ExternalDeviceRef device) {
  device_ = std::move(device);
  refreshTexts();
}

double OnboardingStepView::primaryControlOpacity() const {
  return state_.kind() == State::Kind::completed ? 0 : 1;
}

double OnboardingStepView::helpLinkOpacity() const {
  if (!help_ || state_.kind() == State::Kind::completed) return 0;
  return showHelpButton_;
}

int OnboardingStepView::bottomInsetFor(const State&) const {
  return layoutBottomInset_;
}

// Visibility decides between Continue and the spinner, while opacity fades whichever is visible;
// both get the same opacity, so a later swap needs no correction.
void OnboardingStepView::applyState(bool animated) {
  const bool continues = hasOverride_ && showOverride_;
  continue_->setVisible(continues);
  spinner_->setVisible(!continues);
  frame_->setBottomInset(bottomInsetFor(state_));
  const auto apply = animated ? &animateOpacity : &setOpacity;
  apply(continue_, primaryControlOpacity());
  apply(spinner_, primaryControlOpacity());
  if (helpLink_ != nullptr) apply(helpLink_, helpLinkOpacity());
  stateApplied();
}

void OnboardingStepView::complete() {
  services_.sound.play();
  // On this path the mark is not swept and checkmarkMask_ keeps its value.
  if (movesOnAtOnce()) {
    applyState(false);
    emit moveToNextPhase(showOverride_);
    return;
  }
  checkmarkMask_ = kMarkUncovered;
  frame_->mark()->sweepTo(kMarkUncovered);
  applyState(true);
  // The override is captured now, so a setShowOverride() during the wait does not alter what is
  // sent.
  services_.scheduler.schedule(kMoveDelay, [step = QPointer(this), confirmed = showOverride_] {
    if (step) emit step->moveToNextPhase(confirmed);
  });
}

void OnboardingStepView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Spontaneous events come from the window system, for example on restoring a minimised window,
  // and must not start the preparations again.
  if (event->spontaneous()) return;
  services_.sound.prepareToPlay();
  stepShown();
  if (help_) {
    services_.scheduler.schedule(kHelpLinkDelay, [step = QPointer(this)] {
      if (step) step->fadeInHelpLink();
    });
  }
}

void OnboardingStepView::fadeInHelpLink() {
  showHelpButton_ = 1;
  // The opacity is asked for afresh, so a step completed during the delay keeps its link at 0.
  if (helpLink_ != nullptr) animateOpacity(helpLink_, helpLinkOpacity());
}

void OnboardingStepView::helpClicked() {
  // help_ may be dereferenced here because the link is created and connected only when it holds a
  // page.
  services_.metrics.track(Event::helpClicked, {{Event::Property::variant, help_->variant}});
  services_.links.open((services_.links.*(help_->page))());
}

}  // namespace rimlo

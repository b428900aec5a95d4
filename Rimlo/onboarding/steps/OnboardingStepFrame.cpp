/*
 * Nests the layouts once, in the constructor: an outer column of header, divider and content, and
 * inside the content a text column, a stretching spacer and a one-cell grid. The other methods add
 * widgets to these layouts or change a length in them.
 */
#include "Rimlo/onboarding/steps/OnboardingStepFrame.h"

#include <QFrame>
#include <QGridLayout>
#include <QSpacerItem>

namespace rimlo {

namespace {
constexpr int kPadding = 32;
constexpr int kTextSpacing = 16;
constexpr int kMessageLines = 3;
}  // namespace

OnboardingStepFrame::OnboardingStepFrame(QWidget* parent)
    : QWidget(parent),
      header_(new StepHeader(this)),
      title_(new QLabel(this)),
      message_(new QLabel(this)),
      textColumn_(new QVBoxLayout),
      content_(new QVBoxLayout),
      spacer_(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding)),
      status_(new QGridLayout),
      mark_(new CompletionMark(this)) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  header_->setFixedHeight(kHeaderHeight);
  outer->addWidget(header_);
  auto* divider = new QFrame(this);
  divider->setFrameShape(QFrame::HLine);
  divider->setFrameShadow(QFrame::Sunken);
  outer->addWidget(divider);
  content_->setContentsMargins(kPadding, kPadding, kPadding, 0);
  content_->setSpacing(0);
  // Stretch 1 hands the content column the height left below the fixed header and the divider.
  outer->addLayout(content_, 1);

  QFont titleFont = title_->font();
  // Relative to the inherited size, so 13 pt becomes 20.8 pt. It relies on a font sized in points,
  // as pointSizeF() is -1 for one sized in pixels.
  titleFont.setPointSizeF(titleFont.pointSizeF() * 1.6);
  titleFont.setWeight(QFont::DemiBold);
  title_->setFont(titleFont);
  title_->setAlignment(Qt::AlignHCenter);
  message_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  message_->setWordWrap(true);
  // Its full height up to three lines: never squeezed vertically, never taller than three lines.
  message_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
  // With a line spacing of 16 the limit is 16 · 3 + 2 = 50.
  message_->setMaximumHeight(message_->fontMetrics().lineSpacing() * kMessageLines + 2);
  textColumn_->setSpacing(kTextSpacing);
  textColumn_->addWidget(title_);
  textColumn_->addWidget(message_);
  content_->addLayout(textColumn_);
  content_->addSpacerItem(spacer_);

  status_->setContentsMargins(0, 0, 0, 0);
  status_->addWidget(mark_, 0, 0, Qt::AlignCenter);
  content_->addLayout(status_);
}

void OnboardingStepFrame::addItem(QWidget* item) {
  textColumn_->addWidget(item, 0, Qt::AlignHCenter);
}

void OnboardingStepFrame::setControls(QWidget* controls) {
  // Added after the mark, so it stands above it.
  status_->addWidget(controls, 0, 0, Qt::AlignCenter);
}

void OnboardingStepFrame::setSpacerMinimum(int points) {
  // A spacer item cannot tell its layout that its size changed, so the layout is invalidated by
  // hand; otherwise it could go on using the old length.
  spacer_->changeSize(0, points, QSizePolicy::Minimum, QSizePolicy::Expanding);
  content_->invalidate();
}

void OnboardingStepFrame::setBottomInset(int points) {
  content_->setContentsMargins(kPadding, kPadding, kPadding, points);
}

// Read back from the layout, which is the one place the inset is kept.
int OnboardingStepFrame::bottomInset() const {
  return content_->contentsMargins().bottom();
}

}  // namespace rimlo

#pragma once
#include <QLabel>
#include <QSize>
#include <QVBoxLayout>
#include <QWidget>

#include "Rimlo/onboarding/steps/StepWidgets.h"

class QGridLayout;
class QSpacerItem;

namespace rimlo {

// The layout every onboarding step shares, top to bottom: the header band (the wallpaper with the
// step's picture over it), a divider, and the content column, padded by 32 at the top, left and
// right and by the step's bottom inset. The column holds the title, the message (centred, at most 3
// lines, its full height), the step's further items, a spacer of the step's minimum length and the
// status area, where the step's controls stand over the completion mark. Main thread only.
class OnboardingStepFrame final : public QWidget {
  Q_OBJECT

 public:
  // The size the onboarding window gives its steps, and the header band's height within it.
  static constexpr QSize kWindowSize{480, 500};
  static constexpr int kHeaderHeight = 260;

  explicit OnboardingStepFrame(QWidget* parent = nullptr);

  StepHeader* header() const { return header_; }
  QLabel* title() const { return title_; }
  QLabel* message() const { return message_; }
  CompletionMark* mark() const { return mark_; }

  // Adds an item below the message, in the text column.
  void addItem(QWidget* item);
  // Puts `controls` into the status area, over the mark.
  void setControls(QWidget* controls);
  void setSpacerMinimum(int points);
  void setBottomInset(int points);
  int bottomInset() const;

 private:
  StepHeader* header_;
  QLabel* title_;
  QLabel* message_;
  QVBoxLayout* textColumn_;
  QVBoxLayout* content_;
  QSpacerItem* spacer_;
  QGridLayout* status_;
  CompletionMark* mark_;
};

}  // namespace rimlo

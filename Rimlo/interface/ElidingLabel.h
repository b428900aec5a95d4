#pragma once
#include <QLabel>

namespace rimlo {

// A one-line label that shows as much of its text as fits, ending in "…" when it does not, in
// place of the cut-off letters a plain label shows when narrowed. text() stays the whole text. It
// asks for no width of its own, so a layout may narrow it to nothing. Main thread.
class ElidingLabel final : public QLabel {
 public:
  explicit ElidingLabel(QWidget* parent = nullptr);

  // What is painted at the label's current width.
  QString displayedText() const;

  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace rimlo

#include <gtest/gtest.h>

#include <QImage>

#include "Rimlo/interface/ElidingLabel.h"

namespace rimlo {
namespace {

// Whether any pixel of column `x` differs from the label's background.
bool columnHasInk(const QImage& image, int x, QRgb background) {
  for (int y = 0; y < image.height(); ++y)
    if (image.pixel(x, y) != background) return true;
  return false;
}

TEST(ElidingLabel, ANarrowLabelEndsInAnEllipsisInsteadOfCuttingLettersOff) {
  ElidingLabel label;
  const QString text = "iPhone 14 Pro Max of someone with a long name";
  label.setText(text);
  const int whole = label.fontMetrics().horizontalAdvance(text);
  label.resize(whole / 2, label.sizeHint().height());
  EXPECT_EQ(label.text(), text);
  EXPECT_TRUE(label.displayedText().endsWith(QChar(0x2026))) << label.displayedText().toStdString();
  EXPECT_LE(label.fontMetrics().horizontalAdvance(label.displayedText()), label.width());
  const QImage shot = label.grab().toImage();
  const QRgb background = shot.pixel(shot.width() - 1, 0);
  EXPECT_TRUE(columnHasInk(shot, 2, background)) << "nothing painted";
  // The ellipsis ends before the edge; clipped letters would run into it.
  EXPECT_FALSE(columnHasInk(shot, shot.width() - 1, background));

  label.resize(whole + 20, label.height());
  EXPECT_EQ(label.displayedText(), text);
  EXPECT_EQ(label.minimumSizeHint().width(), 0) << "a layout may narrow it";
}

}  // namespace
}  // namespace rimlo

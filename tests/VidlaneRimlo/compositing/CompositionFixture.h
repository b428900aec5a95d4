#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include <QImage>
#include <QPainter>

#include "VidlaneRimlo/compositing/Composition.h"
#include "VidlaneRimlo/compositing/RimloTemplate1.h"
#include "foundation/threading/BackgroundPool.h"
#include "tests/support/RecordedMovieFixture.h"
#include "tests/support/TestSupport.h"

// A recording of a solid red screen (iPhone15,2, 1179 by 2556 screen pixels) read back, and a
// frame template around it: a grey frame picture 40 pixels wide with the screen's opening, over
// a blue background.
namespace rimlo::test {

inline const QColor kScreenRed(255, 0, 0);
inline const QColor kBackgroundBlue(0, 0, 255);
inline const QColor kFrameGrey(128, 128, 128);

inline void paintRed(int, AVFrame& frame) {
  for (int y = 0; y < frame.height; ++y) std::fill_n(frame.data[0] + y * frame.linesize[0], frame.width, 81);
  for (int y = 0; y < frame.height / 2; ++y) {
    std::fill_n(frame.data[1] + y * frame.linesize[1], frame.width / 2, 90);
    std::fill_n(frame.data[2] + y * frame.linesize[2], frame.width / 2, 240);
  }
}

inline RimloTemplate1 redScreenTemplate(MediaSize size) {
  QImage picture(1179 + 80, 2556 + 80, QImage::Format_ARGB32_Premultiplied);
  picture.fill(kFrameGrey);
  QPainter painter(&picture);
  painter.setCompositionMode(QPainter::CompositionMode_Clear);
  painter.fillRect(40, 40, 1179, 2556, Qt::transparent);
  painter.end();
  QImage background(16, 16, QImage::Format_ARGB32_Premultiplied);
  background.fill(kBackgroundBlue);
  return RimloTemplate1{size, {20, 20}, RimloTemplate1::Rimlo{picture, {1179, 2556}, 160}, background};
}

class RecordedComposition : public ::testing::Test {
 protected:
  ExternalDeviceRecording record(RecordedMovieFixtureOptions options = {}) {
    options.paintFrame = paintRed;
    const auto path = folder.path() / ("recording" + std::to_string(++movies) + ".mov");
    writeRecordedMovieFixture(path, options);
    return ExternalDeviceRecording::load(MovieAsset::atPath(path, pool)).get();
  }

  BackgroundPool pool{2, 16};
  TemporaryFolder folder;
  int movies = 0;
};

}  // namespace rimlo::test

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QRegularExpression>
#include <chrono>
#include <fstream>

#include "tests/support/ChildProcess.h"
#include "tests/support/TestSupport.h"
#include "tests/support/XSession.h"

namespace {

using namespace std::chrono_literals;

// A window of a program of our own under openbox: the window list names our process and its
// name, the window's place on the screen as the X server has it, layer 0; kept on top it is in
// layer 3; hidden it leaves the on-screen list.
TEST(X11WindowListOnScreen, ListsAWindowWithItsOwnerPlaceAndLayerUntilItHides) {
  rimlo::test::XSessionOptions options;
  options.compositor = false;
  if (const QString missing = rimlo::test::XSession::missingProgram(options); !missing.isEmpty()) {
    GTEST_SKIP() << missing.toStdString() << " is not installed";
  }
  rimlo::test::TemporaryFolder folder;
  rimlo::test::XSession session;
  ASSERT_TRUE(session.start(options));
  rimlo::test::ChildProcess probe;
  const std::filesystem::path looked = folder.path() / "looked";
  ASSERT_TRUE(probe.start(RIMLO_WINDOW_LIST_PROBE, {QString::fromStdString(looked.string())}, session.environment()));

  const auto windowLine = probe.waitForLine("window ", 30000ms);
  ASSERT_TRUE(windowLine.has_value());
  const QString window = windowLine->split(' ').value(1);
  const auto normal = probe.waitForLine("normal ", 60000ms);
  ASSERT_TRUE(normal.has_value());
  const QStringList fields = normal->split(' ');
  ASSERT_GE(fields.size(), 10) << normal->toStdString();
  EXPECT_EQ(fields[1].toLongLong(), probe.pid());
  // The kernel keeps the first 15 bytes of a program's name.
  EXPECT_EQ(fields[2], QFileInfo(RIMLO_WINDOW_LIST_PROBE).fileName().left(15));
  EXPECT_EQ(fields[7], "0") << "layer";
  EXPECT_EQ(fields[8], "1.000") << "alpha";
  EXPECT_EQ(fields.mid(9).join(' '), "Rimlo window list probe");

  // Where the X server says the window is, in root coordinates.
  const auto info = session.toolOutput("xwininfo", {"-id", window});
  ASSERT_TRUE(info.has_value());
  const auto number = [&](const char* label) {
    const auto match = QRegularExpression(QString(label) + R"(:\s+(-?\d+))").match(*info);
    return match.hasMatch() ? match.captured(1) : QString("?");
  };
  EXPECT_EQ(fields[3], number("Absolute upper-left X"));
  EXPECT_EQ(fields[4], number("Absolute upper-left Y"));
  EXPECT_EQ(fields[5], number("Width"));
  EXPECT_EQ(fields[6], number("Height"));
  EXPECT_EQ(fields[5], "320");
  EXPECT_EQ(fields[6], "200");
  std::ofstream(looked) << "done";

  const auto above = probe.waitForLine("above ", 60000ms);
  ASSERT_TRUE(above.has_value());
  EXPECT_EQ(*above, "above 3");

  const auto hidden = probe.waitForLine("hidden ", 60000ms);
  ASSERT_TRUE(hidden.has_value());
  // Gone from the on-screen list; described on request, it says it is not on screen.
  EXPECT_EQ(*hidden, "hidden on-screen 0 described 1 on-screen-flag 0");
  EXPECT_EQ(probe.waitForExit(10000ms), 0);
}

}  // namespace

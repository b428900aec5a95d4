#include <gtest/gtest.h>

#include <QImage>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/support/ChildProcess.h"
#include "tests/support/TestSupport.h"
#include "tests/support/XSession.h"

namespace {

using namespace std::chrono_literals;
using rimlo::test::ChildProcess;
using rimlo::test::XSession;

bool isBackdrop(QRgb pixel) {
  return qRed(pixel) > 220 && qGreen(pixel) < 40 && qBlue(pixel) > 220;
}

// The bounding box of everything that is not the magenta backdrop.
QRect windowBox(const QImage& image) {
  QRect box;
  for (int y = 0; y < image.height(); y += 2) {
    for (int x = 0; x < image.width(); x += 2) {
      if (!isBackdrop(image.pixel(x, y))) box |= QRect(x, y, 1, 1);
    }
  }
  return box;
}

int differingPixels(const QImage& a, const QImage& b, const QRect& area) {
  int count = 0;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) count += a.pixel(x, y) != b.pixel(x, y);
  }
  return count;
}

QRect frameOf(const QString& line) {
  const QStringList parts = line.split(' ');
  return QRect(parts[1].toInt(), parts[2].toInt(), parts[3].toInt(), parts[4].toInt());
}

// The first "frame" line within `timeout` that `accept` takes, or none.
std::optional<QRect> frameWhere(ChildProcess& probe, const std::function<bool(QRect)>& accept,
                                std::chrono::milliseconds timeout = 10000ms) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    const auto line = probe.waitForLine("frame ", 500ms);
    if (line && accept(frameOf(*line))) return frameOf(*line);
  }
  return std::nullopt;
}

// The shared desktop: openbox and xcompmgr, so transparent pixels show what lies below.
class DeviceWindowOnScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const QString missing = XSession::missingProgram(); !missing.isEmpty()) {
      GTEST_SKIP() << missing.toStdString() << " is not installed";
    }
    ASSERT_TRUE(session.start());
    environment = session.environment();
    environment.insert("RIMLO_RESOURCE_DIR", RIMLO_BUILT_RESOURCE_DIR);
    environment.insert("XDG_STATE_HOME", QString::fromStdString((folder.path() / "state").string()));
    environment.insert("XDG_CONFIG_HOME", QString::fromStdString((folder.path() / "config").string()));
    // The toolbar panel has tests of its own; here it would stand in the screenshots' way.
    std::filesystem::create_directories(folder.path() / "config" / "Rimlo");
    std::ofstream(folder.path() / "config" / "Rimlo" / "settings.json")
        << R"({"toolbarEnabled": false, "didCompleteOnboarding": true})";
    ASSERT_TRUE(backdrop.start(RIMLO_DEVICE_WINDOW_PROBE, {"backdrop"}, environment));
    ASSERT_TRUE(backdrop.waitForLine("backdrop", 30000ms).has_value());
  }

  bool xdotool(const QStringList& arguments) { return session.toolOutput("xdotool", arguments).has_value(); }
  bool drag(QPoint from, QPoint to) {
    if (!xdotool({"mousemove", "--sync", QString::number(from.x()), QString::number(from.y())})) return false;
    if (!xdotool({"mousedown", "1"})) return false;
    for (int step = 1; step <= 10; ++step) {
      const QPoint at = from + (to - from) * step / 10;
      if (!xdotool({"mousemove", "--sync", QString::number(at.x()), QString::number(at.y())})) return false;
    }
    return xdotool({"mouseup", "1"});
  }

  rimlo::test::TemporaryFolder folder;
  XSession session;
  QProcessEnvironment environment;
  ChildProcess backdrop;
};

// The README's run command: the simulated iPhone shows live in its blue frame, without a title bar,
// the backdrop showing just outside the frame's rounded corners.
TEST_F(DeviceWindowOnScreen, TheReadmeCommandShowsThePhoneLiveInABorderlessFrame) {
  environment.insert("RIMLO_VIRTUAL_DEVICES", "iPhone15,2:blue");
  environment.remove("RIMLO_TEST");
  ChildProcess rimlo;
  ASSERT_TRUE(rimlo.start(RIMLO_EXECUTABLE, {}, environment, {}, ChildProcess::Output::discarded));

  QImage first;
  QRect box;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline) {
    ASSERT_TRUE(rimlo.isRunning()) << "rimlo ended early";
    // This session has no tray, so the status window stands beside the phone: out of the picture.
    session.unmapWindows("Rimlo");
    first = session.screenshot(folder.path() / "first.png");
    ASSERT_FALSE(first.isNull()) << "no screenshot";
    box = windowBox(first);
    // An upright phone; the waiting window, landscape, stands there until the device window shows.
    if (box.width() > 100 && box.height() > 1.5 * box.width()) {
      const QRgb centre = first.pixel(box.center());
      if (qRed(centre) + qGreen(centre) + qBlue(centre) > 120) break;
    }
    std::this_thread::sleep_for(200ms);
  }
  ASSERT_GT(box.width(), 100);
  EXPECT_LT(box.width(), box.height()) << "a phone stands upright";
  std::this_thread::sleep_for(400ms);  // the picture moves on: a clock, a counter, a bouncing square
  const QImage second = session.screenshot(folder.path() / "second.png");
  ASSERT_EQ(second.size(), first.size());

  // Inside the screen opening the picture moves.
  const QRect screen = box.adjusted(box.width() / 8, box.height() / 12, -box.width() / 8, -box.height() / 12);
  const int moved = differingPixels(first, second, screen);
  EXPECT_GT(moved, 50);
  RecordProperty("movedPixels", moved);
  // No title bar: right above the frame's top edge, in its middle, is the backdrop.
  EXPECT_TRUE(isBackdrop(second.pixel(box.center().x(), box.top() - 3)));
  // The frame's corners are rounded: just inside the box's corners the backdrop shows through.
  for (QPoint corner : {box.topLeft() + QPoint(2, 2), box.topRight() + QPoint(-2, 2), box.bottomLeft() + QPoint(2, -2),
                        box.bottomRight() + QPoint(-2, -2)}) {
    EXPECT_TRUE(isBackdrop(second.pixel(corner))) << corner.x() << "," << corner.y();
  }
  // Along the frame's sides it stands still and is not the picture's colour.
  const QRect leftBand(box.left() + box.width() / 100, box.top() + box.height() / 5, 3, box.height() * 3 / 5);
  EXPECT_EQ(differingPixels(first, second, leftBand), 0);
  EXPECT_FALSE(isBackdrop(second.pixel(leftBand.center())));
}

// The whole program with a simulated iPhone: the application's commands reach its borderless
// window by their shortcuts, a second launch brings the window back, and the context menu ends
// with the application's menus.
TEST_F(DeviceWindowOnScreen, TheCommandsReachTheBorderlessWindowAndASecondLaunchReopensIt) {
  environment.insert("RIMLO_VIRTUAL_DEVICES", "iPhone15,2:blue");
  environment.remove("RIMLO_TEST");
  ChildProcess rimlo;
  ASSERT_TRUE(rimlo.start(RIMLO_EXECUTABLE, {}, environment, {}, ChildProcess::Output::discarded));

  // The phone's box once it shows upright, or an empty box.
  const auto phoneBox = [&](const char* name, std::chrono::seconds within) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    QRect box;
    while (std::chrono::steady_clock::now() < deadline && rimlo.isRunning()) {
      session.unmapWindows("Rimlo");
      box = windowBox(session.screenshot(folder.path() / (std::string(name) + ".png")));
      if (box.width() > 100 && box.height() > 1.5 * box.width()) return box;
      std::this_thread::sleep_for(200ms);
    }
    return QRect();
  };
  const QRect shown = phoneBox("shown", 30s);
  ASSERT_FALSE(shown.isEmpty()) << "the phone's window did not show";
  // A left click in the frame starts the window manager's move: the window is activated by name.
  const auto activate = [&] { return xdotool({"search", "--name", "^Simulated iPhone", "windowactivate", "--sync"}); };

  // Ctrl+2 on the active window: one device point per screen point.
  ASSERT_TRUE(activate());
  ASSERT_TRUE(xdotool({"key", "--clearmodifiers", "ctrl+2"}));
  QRect zoomed;
  for (int attempt = 0; attempt < 25 && (zoomed.isEmpty() || zoomed == shown); ++attempt) {
    std::this_thread::sleep_for(200ms);
    zoomed = phoneBox("zoomed", 5s);
  }
  // iPhone15,2 is 393 by 852 points; its frame adds a bezel of a few per cent around the screen.
  EXPECT_GE(zoomed.width(), 393);
  EXPECT_LE(zoomed.width(), 393 * 1.15);
  EXPECT_GE(zoomed.height(), 852);
  EXPECT_LE(zoomed.height(), 852 * 1.1);

  // A right click: the menu opens at the pointer, its light column as tall as the window's six
  // commands and the application's five menus (the window's commands alone are half as tall).
  const QPoint pointer = zoomed.center();
  ASSERT_TRUE(xdotool({"mousemove", QString::number(pointer.x()), QString::number(pointer.y()), "click", "3"}));
  int menuHeight = 0;
  for (int attempt = 0; attempt < 25 && menuHeight == 0; ++attempt) {
    std::this_thread::sleep_for(200ms);
    const QImage menu = session.screenshot(folder.path() / "menu.png");
    const auto light = [&](int y) {
      const QRgb pixel = menu.pixel(pointer.x() + 8, y);
      return qRed(pixel) > 180 && qGreen(pixel) > 180 && qBlue(pixel) > 180;
    };
    int y = pointer.y() + 2;
    while (y < menu.height() && light(y)) ++y;
    if (y - pointer.y() > 60) menuHeight = y - pointer.y();
  }
  EXPECT_GT(menuHeight, 200) << "the application's menus end the context menu";
  EXPECT_LT(menuHeight, 340);
  xdotool({"key", "Escape"});

  // Ctrl+W closes the window.
  ASSERT_TRUE(activate());
  ASSERT_TRUE(xdotool({"key", "--clearmodifiers", "ctrl+w"}));
  bool closed = false;
  for (int attempt = 0; attempt < 50 && !closed; ++attempt) {
    std::this_thread::sleep_for(200ms);
    session.unmapWindows("Rimlo");
    closed = windowBox(session.screenshot(folder.path() / "closed.png")).isEmpty();
  }
  ASSERT_TRUE(closed) << "the window is still there";

  // A second launch hands over to the first and ends; the first opens the phone's window again.
  ChildProcess second;
  ASSERT_TRUE(second.start(RIMLO_EXECUTABLE, {}, environment, {}, ChildProcess::Output::discarded));
  EXPECT_EQ(second.waitForExit(10000ms), std::optional<int>(0));
  EXPECT_FALSE(phoneBox("reopened", 20s).isEmpty()) << "no window came back";
  EXPECT_TRUE(rimlo.isRunning());
}

// A turned device makes the window landscape; a device that goes hides its window a second later.
TEST_F(DeviceWindowOnScreen, ATurnedPhoneTurnsItsWindowAndAGonePhoneHidesItASecondLater) {
  ChildProcess probe;
  ASSERT_TRUE(probe.start(RIMLO_DEVICE_WINDOW_PROBE, {"turn-then-leave"}, environment));
  const auto portrait = frameWhere(probe, [](QRect frame) { return frame.height() > frame.width(); });
  ASSERT_TRUE(portrait.has_value());
  const auto landscape = frameWhere(probe, [](QRect frame) { return frame.width() > frame.height(); });
  ASSERT_TRUE(landscape.has_value()) << "the window did not turn";
  EXPECT_EQ(landscape->size(), portrait->size().transposed());
  EXPECT_NEAR(landscape->center().x(), portrait->center().x(), 2);
  EXPECT_NEAR(landscape->center().y(), portrait->center().y(), 2);

  const auto left = probe.waitForLine("left ", 10000ms);
  ASSERT_TRUE(left.has_value());
  const auto hidden = probe.waitForLine("visible 0", 10000ms);
  ASSERT_TRUE(hidden.has_value()) << "the window stayed";
  const int after = hidden->split(' ')[2].toInt() - left->split(' ')[1].toInt();
  EXPECT_GE(after, 950);
  EXPECT_LT(after, 3000);
  RecordProperty("hiddenAfterMs", after);
  const auto window = session.findWindow("Probe Phone");
  ASSERT_TRUE(window.has_value());
  const auto state = session.toolOutput("xwininfo", {"-id", *window});
  ASSERT_TRUE(state.has_value());
  EXPECT_TRUE(state->contains("IsUnMapped")) << state->toStdString();
}

// The window opener: a phone attached after start gets its window by itself; gone for more than
// three seconds and attached again, the same window comes back where it stood.
TEST_F(DeviceWindowOnScreen, AnAttachedPhoneOpensItsWindowAndAReturningOneGetsItBack) {
  ChildProcess probe;
  ASSERT_TRUE(probe.start(RIMLO_DEVICE_WINDOW_OPENER_PROBE, {}, environment));
  const auto opened = probe.waitForLine("opened ", 30000ms);
  ASSERT_TRUE(opened.has_value()) << "no window opened";
  EXPECT_EQ(*opened, "opened Probe Phone");
  // A moment for the X server to show it.
  std::this_thread::sleep_for(500ms);
  const QRect shown = windowBox(session.screenshot(folder.path() / "opened.png"));
  EXPECT_GT(shown.width(), 50) << "nothing on the screen";

  ASSERT_TRUE(probe.waitForLine("hidden", 20000ms).has_value()) << "the window stayed";
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(windowBox(session.screenshot(folder.path() / "hidden.png")).isEmpty()) << "the window still shows";

  const auto back = probe.waitForLine("back ", 20000ms);
  ASSERT_TRUE(back.has_value()) << "the window did not come back";
  EXPECT_EQ(*back, "back same");
  std::this_thread::sleep_for(500ms);
  const QRect returned = windowBox(session.screenshot(folder.path() / "back.png"));
  EXPECT_NEAR(returned.x(), shown.x(), 2);
  EXPECT_NEAR(returned.y(), shown.y(), 2);
  EXPECT_NEAR(returned.width(), shown.width(), 2);
  EXPECT_NEAR(returned.height(), shown.height(), 2);
}

// The pointer: an interior drag moves the window, a right-edge drag keeps its ratio, and
// "Duplicate Window" of its context menu opens "<name> (2)".
TEST_F(DeviceWindowOnScreen, ThePointerMovesResizesAndDuplicatesTheWindow) {
  ChildProcess probe;
  ASSERT_TRUE(probe.start(RIMLO_DEVICE_WINDOW_PROBE, {}, environment));
  const auto live = probe.waitForLine("live ", 30000ms);
  ASSERT_TRUE(live.has_value());
  const std::optional<QRect> start = frameOf(*live);

  ASSERT_TRUE(drag(start->center(), start->center() + QPoint(-120, 60)));
  // The window follows the pointer step by step (a loaded machine reports the steps late): it
  // ends where the pointer went, at its own size.
  const QPoint target = start->topLeft() + QPoint(-120, 60);
  const auto moved = frameWhere(probe, [&](QRect frame) {
    return std::abs(frame.x() - target.x()) <= 3 && std::abs(frame.y() - target.y()) <= 3;
  });
  ASSERT_TRUE(moved.has_value()) << "the window did not move where the pointer went";
  EXPECT_EQ(moved->size(), start->size());

  const QPoint rightEdge(moved->right() - 3, moved->center().y());
  ASSERT_TRUE(drag(rightEdge, rightEdge + QPoint(60, 0)));
  const auto wider = frameWhere(probe, [&](QRect frame) { return frame.width() >= moved->width() + 55; });
  ASSERT_TRUE(wider.has_value()) << "the window did not grow";
  EXPECT_NEAR(wider->x(), moved->x(), 1) << "the left side stays";
  EXPECT_NEAR(double(wider->height()) / wider->width(), double(moved->height()) / moved->width(), 0.01);

  const QPoint inside = wider->center();
  ASSERT_TRUE(session.click(inside, 3));
  std::this_thread::sleep_for(500ms);  // the menu opens
  ASSERT_TRUE(session.click(inside + QPoint(30, 12)));
  const auto duplicate = probe.waitForLine("window Probe Phone (2)", 10000ms);
  EXPECT_TRUE(duplicate.has_value());
  EXPECT_TRUE(session.findWindow("Probe Phone (2)").has_value());
}

}  // namespace

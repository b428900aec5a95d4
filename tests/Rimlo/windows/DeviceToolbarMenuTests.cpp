/*
 * Checks what a device window's toolbar menu offers in a given state. The fixture owns the values
 * a menu reads (frame, mute flag, settings store, fixed clock); a test changes one of them or
 * calls a setter, then asks for an AppMenu and looks at its items, submenu and subtitle. Menus
 * reach the fixture's values through bindings that capture it, so they must not outlive it, and
 * state has to be set before the appMenu() call whose result is checked. A few tests skip the menu
 * and call the text and icon helpers directly.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "Rimlo/settings/SettingsKeys.h"
#include "Rimlo/windows/DeviceToolbarIcons.h"
#include "Rimlo/windows/DeviceToolbarMenu.h"
#include "foundation/threading/MainQueue.h"
#include "tests/support/LiveViewTestSupport.h"
#include "tests/support/TestSupport.h"
#include "typed-settings/UserDefaults.h"

namespace rimlo {
namespace {

using namespace std::chrono_literals;
using Status = ExternalDeviceRecorder::Status;
using Clock_ = std::chrono::system_clock;

// An ID the catalogue doesn't know gives a placeholder model instead of an empty optional, so
// callers can use the result without a check.
DeviceModel model(const char* id) {
  return DeviceModel::fromID(id).value_or(DeviceModel::unknown(id));
}

// A fixed time keeps the elapsed texts exact. With the real clock, a recording started 83.9 s ago
// would turn from 1:23 to 1:24 if the test took another 0.1 s.
const Clock_::time_point kNow = Clock_::time_point(std::chrono::seconds(1'700'000'000));

// A menu over values of the test's own: the frame and the mute state the window would hold.
class DeviceToolbarMenuTest : public ::testing::Test {
 protected:
  // Runs once, before the first fixture object is constructed, so the resources are chosen before
  // a menu or a settings store exists.
  static void SetUpTestSuite() { test::useBuiltResources(); }
  // gtest calls this after the test body's own menus are gone but before the fixture's members are
  // destroyed, so queued work that refers to the members still finds them.
  void TearDown() override { drainMainQueue(); }

  // The detected model comes with the device and the shown one from modelID, so the two can differ
  // or the first be missing. The menu's lambdas capture this fixture and read its members when
  // called, not when the menu is made.
  std::unique_ptr<DeviceToolbarMenu> menu(const ExternalDeviceRef& device, const char* modelID = "iPhone15,2") {
    const DeviceModel shown = model(modelID);
    // Runs again for each menu until setFrame() has been called, so a menu for another model gets
    // that model's frame. Earlier menus of the same test see the new frame too, as they share the
    // member.
    if (!frameSet) frame = DeviceRimlo::defaultRimlo(shown);
    // The name "DeviceWindow d 1" ends up in the settings key for pinning, so menus made here
    // within one test share their pinned state.
    return std::make_unique<DeviceToolbarMenu>(
        router, settings, device, shown,
        Binding<std::optional<DeviceRimlo>>{[this] { return frame; },
                                            [this](const std::optional<DeviceRimlo>& value) { frame = value; }},
        Binding<bool>{[this] { return muted; }, [this](const bool& value) { muted = value; }}, "DeviceWindow d 1",
        [] { return kNow; });
  }
  // Passing std::nullopt gives a device whose model was not detected. Colour information is left
  // unset; tests that need a finish add it through the shared pointer afterwards.
  ExternalDeviceRef device(std::optional<DeviceModel> detected = model("iPhone15,2")) {
    return std::make_shared<ExternalDevice>("d", "Kim's iPhone", detected, DeviceAvailability::available);
  }
  // Called before menu(), it keeps the default frame from being put in; called after, it reaches
  // the existing menu through the binding.
  void setFrame(std::optional<DeviceRimlo> value) {
    frame = std::move(value);
    frameSet = true;
  }
  // Gives the first match, or nullptr. Treat the pointer as valid no longer than the menu passed
  // in: a temporary from appMenu() lasts to the end of the full expression, so chained calls work,
  // but an item kept for later needs its menu kept in a variable.
  static const MenuItem* topItem(const AppMenu& menu, const std::string& identifier) {
    for (const auto& entry : menu.content()) {
      if (entry.toolbarItemIdentifier() == identifier) return &entry.describingItem();
    }
    return nullptr;
  }
  // Returns a copy, so unlike topItem() the result may be kept after a temporary menu is gone. An
  // entry with the right identifier but no submenu does not count.
  static std::optional<AppMenu> rimloSubmenu(const AppMenu& menu) {
    for (const auto& entry : menu.content()) {
      if (entry.menu() != nullptr && entry.toolbarItemIdentifier() == std::string("DeviceRimlo")) return *entry.menu();
    }
    return std::nullopt;
  }
  // Separators become "-", so one comparison covers the texts, their order and where the
  // separators stand.
  static std::vector<std::string> titles(const std::vector<AppMenuContent>& content) {
    std::vector<std::string> all;
    for (const auto& entry : content)
      all.push_back(entry.isSeparator() ? "-" : entry.describingItem().title().toStdString());
    return all;
  }

  // Must stay declared before the settings: they are initialised from its path, and members are
  // destroyed in reverse order, so the folder outlives the store.
  test::TemporaryFolder folder;
  UserDefaults settings{folder.path()};
  // The tests compare action names and trigger none of them, so the router needs no widget.
  ActionRouter router{[] { return static_cast<QWidget*>(nullptr); }};
  std::optional<DeviceRimlo> frame;
  // Tells a frame still to be defaulted from one set to std::nullopt on purpose, which the
  // optional alone cannot do.
  bool frameSet = false;
  bool muted = false;
};

TEST_F(DeviceToolbarMenuTest, RecordingStatusGivesTheRecordItemAndTheSubtitle) {
  // Without the beta setting the menu has no Record item, and the lookup below would give nullptr.
  SettingsKeys().enableBeta.write(settings, true);
  struct Row {
    const char* what;
    std::optional<Status> status;
    const char* title;
    const char* toolTip;
    std::string subtitle;
  };
  // 83900 ms is 83.9 s: the fraction is dropped and 83 = 60 + 23, hence 1:23. A start 5 s ahead of
  // the clock would be -5 s and is held at 0:00. Without a status the subtitle is the shown
  // model's name, although the device below has no detected one.
  const std::vector<Row> rows = {
      {"none", std::nullopt, "Record", "Start a recording", "iPhone 14 Pro"},
      {"preparing", Status::preparing(), "Stop", "Stop recording", "Preparing recording..."},
      {"started 83.9 s ago", Status::started(kNow - 83900ms, {}), "Stop", "Stop recording", "Recording \u2014 1:23"},
      {"started after now", Status::started(kNow + 5s, {}), "Stop", "Stop recording", "Recording \u2014 0:00"},
      {"finished", Status::finished(12.5), "Record", "Start a recording", "Preparing export..."},
      {"failed", Status::failed(std::make_exception_ptr(std::runtime_error("disk"))), "Record", "Start a recording",
       "Failed!"},
  };
  const auto phone = device(std::nullopt);
  // One menu serves the whole table, so a status must fully replace the one before it; a text left
  // over from the previous row would fail.
  auto holder = menu(phone);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    holder->setRecordingStatus(row.status);
    const AppMenu built = holder->appMenu();
    const MenuItem* record = topItem(built, "Record");
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->title().toStdString(), row.title);
    EXPECT_EQ(record->toolTip().value_or("").toStdString(), row.toolTip);
    EXPECT_EQ(record->targetAction()->action, std::string("toggleRecord:"));
    EXPECT_EQ(record->toolbarItemVisibility(), VisibilityPriority::high);
    EXPECT_EQ(built.windowSubtitle().value_or("").toStdString(), row.subtitle);
  }
}

TEST_F(DeviceToolbarMenuTest, ElapsedTimeIsWholeMinutesAndSeconds) {
  // Seconds are cut, not rounded: 59.99 stays 0:59. There is no hours field: 3725 s is 62 * 60 +
  // 5, so 62:05. Negative values give 0:00 without a minus sign, even -0.4.
  const std::vector<std::pair<double, const char*>> rows = {{0, "0:00"},       {59.99, "0:59"}, {60, "1:00"},
                                                            {3725.2, "62:05"}, {-3, "0:00"},    {-0.4, "0:00"}};
  for (const auto& [seconds, text] : rows) EXPECT_EQ(elapsedText(seconds), text) << seconds;
}

TEST_F(DeviceToolbarMenuTest, ItemsDependOnTheFamilyAndTheBetaSetting) {
  struct Row {
    const char* modelID;
    bool beta;
    std::vector<std::string> identifiers;
  };
  // Two independent conditions: a model without frames loses the frame submenu, and the beta
  // setting being off removes Record. The order of the identifiers is compared as well.
  const std::vector<Row> rows = {
      {"iPhone15,2", true, {"DeviceRimlo", "Record", "DeviceVolume", "DevicePin"}},
      {"iPhone15,2", false, {"DeviceRimlo", "DeviceVolume", "DevicePin"}},
      {"AppleTV14,1", true, {"Record", "DeviceVolume", "DevicePin"}},
      {"AppleTV14,1", false, {"DeviceVolume", "DevicePin"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.modelID) + (row.beta ? " beta" : ""));
    // The store lasts through the loop, so each row writes its value, false included, before its
    // menu is made.
    SettingsKeys().enableBeta.write(settings, row.beta);
    auto holder = menu(device(model(row.modelID)), row.modelID);
    // Even a recording under way must not bring the Record item back while the beta setting is
    // off.
    holder->setRecordingStatus(Status::preparing());
    const AppMenu built = holder->appMenu();
    EXPECT_EQ(ToolbarCoordinator::identifierList(built), row.identifiers);
    EXPECT_EQ(built.toolbarIdentifier(), std::string("DeviceToolbar"));
    EXPECT_EQ(built.toolbarDisplayMode(), ToolbarDisplayMode::iconOnly);
  }
  // The vision device has no frames either.
  SettingsKeys().enableBeta.write(settings, false);
  const auto vision = DeviceModel::all();
  // The list holds models of other families too; the first vision one is enough, so no ID has to
  // be fixed here.
  for (const auto& candidate : vision) {
    if (candidate.family() != DeviceFamily::vision) continue;
    auto holder = menu(device(candidate), candidate.id.c_str());
    EXPECT_FALSE(rimloSubmenu(holder->appMenu()).has_value()) << candidate.id;
    break;
  }
}

TEST_F(DeviceToolbarMenuTest, MuteAndPinItemsFollowTheirStateAndPinIsStoredPerWindow) {
  auto holder = menu(device());
  EXPECT_EQ(topItem(holder->appMenu(), "DeviceVolume")->title().toStdString(), "Mute");
  EXPECT_EQ(topItem(holder->appMenu(), "DevicePin")->title().toStdString(), "Pin on top");
  holder->setMuted(true);
  holder->setPinned(true);
  EXPECT_TRUE(muted) << "the binding took the value";
  // The key is "WindowIsPinned " followed by the window name given in menu(), which is what keeps
  // the pins of different windows apart.
  EXPECT_EQ(settings.boolValue("WindowIsPinned DeviceWindow d 1"), true);
  const AppMenu built = holder->appMenu();
  EXPECT_EQ(topItem(built, "DeviceVolume")->title().toStdString(), "Unmute");
  EXPECT_EQ(topItem(built, "DeviceVolume")->toolTip(), std::nullopt);
  EXPECT_EQ(topItem(built, "DevicePin")->title().toStdString(), "Unpin");
  EXPECT_EQ(topItem(built, "DevicePin")->toolTip().value_or("").toStdString(), "Always keep window on top");
  // The menu of the same window made again (a relaunch) reads it back.
  holder.reset();
  EXPECT_TRUE(menu(device())->isPinned());
}

TEST_F(DeviceToolbarMenuTest, WithoutADetectedModelMatchHardwareAsksForTheHelperAndTheIconStaysPlain) {
  auto holder = menu(device(std::nullopt));
  // Both change flags are set on purpose: with no detected model there is nothing to differ from,
  // so the icon must still equal the plain one.
  holder->setDidChangeModel(true);
  holder->setDidChangeFinish(true);
  const auto rimlo = rimloSubmenu(holder->appMenu());
  ASSERT_TRUE(rimlo.has_value());
  const MenuItem& match = rimlo->content().front().describingItem();
  EXPECT_EQ(match.title().toStdString(), "Match hardware");
  EXPECT_EQ(match.targetAction()->action, std::string("alertInstallHelper:"));
  EXPECT_EQ(match.state(), StateValue::off);
  // QIcon has no equality operator, so both icons are rendered at the same size and compared as
  // images.
  const QImage plain = toolbarIcon(model("iPhone15,2"), false, false).pixmap(22, 22).toImage();
  EXPECT_EQ(rimlo->base().image().pixmap(22, 22).toImage(), plain);

  // With a detected model the changed frame shows in the accent colour, and matching is on when unchanged.
  auto detected = menu(device());
  EXPECT_EQ(rimloSubmenu(detected->appMenu())->content().front().describingItem().state(), StateValue::on);
  detected->setDidChangeFinish(true);
  const auto changed = rimloSubmenu(detected->appMenu());
  EXPECT_EQ(changed->content().front().describingItem().targetAction()->action, std::string("toggleMatchHardware:"));
  EXPECT_EQ(changed->content().front().describingItem().state(), StateValue::off);
  EXPECT_NE(changed->base().image().pixmap(22, 22).toImage(), plain);
  EXPECT_FALSE(changed->autoenablesItems());
  EXPECT_EQ(changed->base().toolTip().value_or("").toStdString(), "Change device rimlo");
}

TEST_F(DeviceToolbarMenuTest, FinishListLeavesOutTheDetectedFinishAndChecksOnlyAPickedOne) {
  const DeviceModel phone = model("iPhone15,2");
  const auto finishes = phone.finishes();
  // One finish is left out of the list further down, and at least one other must remain to be
  // picked.
  ASSERT_GE(finishes.size(), 2u);
  std::vector<std::string> all = {"Match hardware", "-"};
  for (DeviceFinish finish : finishes) all.emplace_back(marketingName(finish, phone));

  auto plainDevice = device();
  auto withoutFinish = menu(plainDevice);
  EXPECT_EQ(titles(rimloSubmenu(withoutFinish->appMenu())->content()), all) << "no detected finish: every one";

  auto coloured = device();
  coloured->setColorInfo(DeviceColorInfo{std::nullopt, "4"});
  // The expected list is built from the finish the device reports, so the test needs the colour
  // information to resolve to one but does not fix which.
  ASSERT_TRUE(coloured->finish().has_value());
  auto withFinish = menu(coloured);
  std::vector<std::string> others = {"Match hardware", "-"};
  for (DeviceFinish finish : finishes) {
    if (finish != *coloured->finish()) others.emplace_back(marketingName(finish, phone));
  }
  EXPECT_EQ(titles(rimloSubmenu(withFinish->appMenu())->content()), others);

  // A finish stored in an earlier launch is not on before the user picks one in this window.
  const DeviceFinish picked = finishes.back();
  // The picked finish must not be the detected one: that one is not listed, and the count at the
  // end would be 0 instead of 1.
  withFinish->setSelectedFinish(picked);
  // Builds a new menu on each call, so it reflects the flags set up to then. A valid represented
  // object marks the finish items; Match hardware and the separator carry none.
  auto states = [&] {
    std::vector<StateValue> all;
    const auto submenu = rimloSubmenu(withFinish->appMenu());
    for (const auto& entry : submenu->content()) {
      const MenuItem* item = entry.item();
      if (item != nullptr && item->representedObject().isValid()) all.push_back(item->state());
    }
    return all;
  };
  for (StateValue state : states()) EXPECT_EQ(state, StateValue::off);
  withFinish->setDidChangeFinish(true);
  // Counting is needed besides the checks in the loop: if the picked finish were missing from the
  // list, the remaining items would be off as expected and the loop would pass.
  int on = 0;
  const auto submenu = rimloSubmenu(withFinish->appMenu());
  for (const auto& entry : submenu->content()) {
    const MenuItem* item = entry.item();
    if (item == nullptr || !item->representedObject().isValid()) continue;
    EXPECT_EQ(item->targetAction()->action, std::string("toggleChangeRimlo:"));
    const bool isPicked = item->representedObject().value<DeviceFinish>() == picked;
    EXPECT_EQ(item->state(), isPicked ? StateValue::on : StateValue::off);
    on += isPicked;
  }
  EXPECT_EQ(on, 1);
}

// A finish is offered enabled only when its frame is of the model the window shows now: a frame
// that would come from a look-alike model (or none) is listed disabled.
TEST_F(DeviceToolbarMenuTest, AFinishIsEnabledOnlyWhenItsFrameIsOfTheShownModel) {
  const DeviceModel phone = model("iPhone15,2");
  std::optional<DeviceModel> lookAlike;
  for (const auto& candidate : DeviceModel::all()) {
    // The default frame must belong to the candidate itself, since a model can be given the frame
    // of a look-alike. If it were the phone's own, the second row below would repeat the first.
    if (!(candidate == phone) && candidate.id != phone.id && DeviceRimlo::isLookAlike(candidate, phone) &&
        DeviceRimlo::defaultRimlo(candidate) && DeviceRimlo::defaultRimlo(candidate)->model() == candidate) {
      lookAlike = candidate;
      break;
    }
  }
  ASSERT_TRUE(lookAlike.has_value()) << "a look-alike of the iPhone 14 Pro has frames";
  struct Row {
    const char* what;
    std::optional<DeviceRimlo> shown;
    bool ownFramesEnabled;
  };
  const std::vector<Row> rows = {
      {"the model's own frame", DeviceRimlo::defaultRimlo(phone), true},
      {"a look-alike's frame", DeviceRimlo::defaultRimlo(*lookAlike), false},
      {"no frame", std::nullopt, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // Has to come before menu(), which would otherwise replace the row's frame, or its absence,
    // with the default.
    setFrame(row.shown);
    auto holder = menu(device(), "iPhone15,2");
    const auto submenu = rimloSubmenu(holder->appMenu());
    ASSERT_TRUE(submenu.has_value());
    int checked = 0;
    for (const auto& entry : submenu->content()) {
      const MenuItem* item = entry.item();
      if (item == nullptr || !item->representedObject().isValid()) continue;
      // Shows that the phone has a frame of its own in this finish, so a disabled item is due to
      // the frame now shown and not to a missing one.
      const auto own = DeviceRimlo::makePreferring(phone, item->representedObject().value<DeviceFinish>());
      ASSERT_TRUE(own.has_value());
      ASSERT_EQ(own->model(), phone);
      EXPECT_EQ(item->isEnabled(), row.ownFramesEnabled);
      ++checked;
    }
    // Proves the loop met the whole list: the device has no colour information, so no finish is
    // left out.
    EXPECT_EQ(checked, static_cast<int>(phone.finishes().size()));
  }
}

TEST_F(DeviceToolbarMenuTest, TitleAndSubtitleTexts) {
  const DeviceModel phone = model("iPhone15,2");
  auto coloured = device();
  coloured->setColorInfo(DeviceColorInfo{std::nullopt, "4"});
  auto holder = menu(coloured);
  EXPECT_EQ(holder->appMenu().base().title().toStdString(), "Window title not set");
  // With no recording status and no change flags, the subtitle names the model together with the
  // detected finish.
  EXPECT_EQ(holder->appMenu().windowSubtitle().value_or("").toStdString(), displayTitle(phone, coloured->finish()));
  holder->setDeviceWindowTitle(QString("Kim's iPhone"));
  EXPECT_EQ(holder->appMenu().base().title().toStdString(), "Kim's iPhone");

  // A changed model with no frame has no model to name.
  setFrame(std::nullopt);
  holder->setDidChangeModel(true);
  EXPECT_EQ(holder->appMenu().windowSubtitle().value_or("").toStdString(), "Unknown model");
  // A changed finish names the frame's.
  setFrame(DeviceRimlo::makePreferring(phone, phone.finishes().back()));
  // Clears the model flag so that the next subtitle comes from the finish change alone.
  holder->setDidChangeModel(false);
  holder->setDidChangeFinish(true);
  EXPECT_EQ(holder->appMenu().windowSubtitle().value_or("").toStdString(), displayTitle(phone, frame->finish()));
}

TEST_F(DeviceToolbarMenuTest, DisplayTitleWrapsTheFinishOnce) {
  const DeviceModel phone = model("iPhone15,2");
  const DeviceFinish finish = phone.finishes().front();
  const std::string name(marketingName(finish, phone));
  EXPECT_EQ(displayTitle(phone, std::nullopt), phone.localizedMarketingName);
  EXPECT_EQ(displayTitle(phone, finish), phone.localizedMarketingName + " (" + name + ")");
  // A name that already opens with "(" (an unknown model's placeholder name) is kept as it is.
  for (const auto& candidate : DeviceModel::all()) {
    // Searches model by model for the first name that opens with a bracket and stops there, as one
    // such pair is enough.
    for (DeviceFinish any : allDeviceFinishes()) {
      const std::string raw(marketingName(any, candidate));
      if (!raw.empty() && raw.front() == '(') {
        // For a raw name "(X)" the title ends in " (X)", not " ((X))".
        EXPECT_EQ(displayTitle(candidate, any), candidate.localizedMarketingName + " " + raw);
        return;
      }
    }
  }
  // Reached when neither loop found such a name; the test then counts as skipped, not as passed.
  GTEST_SKIP() << "no finish name of the catalogue starts with \"(\"";
}

TEST_F(DeviceToolbarMenuTest, IconsTakeTheCanvasAndTheirColours) {
  struct Row {
    QSizeF image;
    double height;
    double offset;
    QRectF rect;
  };
  // The canvas is 22 wide and as high as the second value. 48 x 48 is scaled to the width, 22 x
  // 22, and centring on 20 gives y = (20 - 22) / 2 = -1, which the offset 1 brings to 0. 10 x 20
  // is scaled to the height, 9 x 18, with x = (22 - 9) / 2 = 6.5. 44 x 22 becomes 22 x 11 with y =
  // (22 - 11) / 2 = 5.5, or 7.5 with offset 2.
  const std::vector<Row> rows = {
      {{48, 48}, 20, 1, {0, 0, 22, 22}},    // square: 22 wide, one point lower
      {{10, 20}, 18, 0, {6.5, 0, 9, 18}},   // narrow: as high as the canvas, centred
      {{44, 22}, 22, 0, {0, 5.5, 22, 11}},  // wide: as wide as the canvas, centred
      {{44, 22}, 22, 2, {0, 7.5, 22, 11}},  // a positive offset moves it down
  };
  for (const auto& row : rows) {
    EXPECT_EQ(toolbaricons::drawnRect(row.image, row.height, row.offset), row.rect) << row.height << " " << row.offset;
  }
  const QImage icon = toolbaricons::symbolIcon("pin.fill", 20, 1);
  ASSERT_FALSE(icon.isNull());
  // Compared in device-independent units because the image may hold more pixels than that for
  // sharp screens.
  EXPECT_EQ(icon.deviceIndependentSize(), QSizeF(22, 20));
  // Tinted: the colour where the icon is opaque, nothing where it is clear.
  const QImage red = toolbaricons::tinted(icon, Qt::red);
  bool sawColour = false;
  for (int y = 0; y < red.height(); ++y) {
    for (int x = 0; x < red.width(); ++x) {
      const QColor pixel = red.pixelColor(x, y);
      EXPECT_EQ(pixel.alpha(), icon.pixelColor(x, y).alpha());
      // The colour is compared at full opacity alone, since partly clear pixels can lose colour
      // precision when stored premultiplied.
      if (pixel.alpha() == 255) {
        sawColour = true;
        EXPECT_EQ(pixel.rgb(), QColor(Qt::red).rgb());
      }
    }
  }
  // Without this, an icon with no opaque pixel would pass the loop with no colour compared.
  EXPECT_TRUE(sawColour);
  for (const char* symbol :
       {"pin.fill", "pin.slash.fill", "speaker.slash.fill", "speaker.1.fill", "record.circle", "stop.circle"}) {
    EXPECT_FALSE(toolbaricons::symbolIcon(symbol, 20, 0).isNull()) << symbol;
  }
  EXPECT_EQ(&ToolbarIcons::shared(true), &ToolbarIcons::shared(true)) << "made once";
}

}  // namespace
}  // namespace rimlo

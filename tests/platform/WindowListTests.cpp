#include <gtest/gtest.h>

#include <QVariantMap>
#include <functional>
#include <string>
#include <vector>

#include "foundation/threading/Executor.h"
#include "platform/PlatformBackends.h"
#include "platform/WindowList.h"
#include "platform/virtual/VirtualDevices.h"

namespace rimlo::platform {
namespace {

// One window as the window server describes it, every key of the right type.
QVariantMap completeEntry() {
  return QVariantMap{
      {kCGWindowNumber, QVariant::fromValue<qulonglong>(4242)},
      {kCGWindowBounds, QVariantMap{{"X", 10.0}, {"Y", 20.5}, {"Width", 300.0}, {"Height", 200.0}}},
      {kCGWindowName, QString("Trust This Computer?")},
      {kCGWindowLayer, QVariant::fromValue<qlonglong>(25)},
      {kCGWindowAlpha, 0.3},
      {kCGWindowIsOnscreen, true},
      {kCGWindowMemoryUsage, QVariant::fromValue<qlonglong>(1 << 20)},
      {kCGWindowSharingState, 1},
      {kCGWindowOwnerName, QString("gnome-shell")},
      {kCGWindowOwnerPID, 811},
  };
}

TEST(WindowListParsing, ACompleteEntryReadsEveryFieldAndAlphaInSinglePrecision) {
  const auto window = CGInterop::Window::make(completeEntry());
  ASSERT_TRUE(window.has_value());
  EXPECT_EQ(window->windowID, 4242u);
  EXPECT_EQ(window->frame, QRectF(10.0, 20.5, 300.0, 200.0));
  EXPECT_EQ(window->title, "Trust This Computer?");
  EXPECT_EQ(window->layer, 25);
  EXPECT_EQ(window->alpha, 0.30000001192092896);
  EXPECT_TRUE(window->isOnScreen);
  EXPECT_EQ(window->memoryUsage, 1 << 20);
  EXPECT_EQ(window->sharingState, 1u);
  EXPECT_EQ(window->ownerName, "gnome-shell");
  EXPECT_EQ(window->ownerPID, 811);
}

TEST(WindowListParsing, EntriesKeptOrDroppedByTheirKeysAndTypes) {
  struct Case {
    const char* what;
    std::function<void(QVariantMap&)> change;
    bool kept;
  };
  const std::vector<Case> cases = {
      {"no title", [](QVariantMap& m) { m.remove(kCGWindowName); }, true},
      {"a title that is no text", [](QVariantMap& m) { m[kCGWindowName] = 7; }, true},
      {"no on-screen flag", [](QVariantMap& m) { m.remove(kCGWindowIsOnscreen); }, false},
      {"no sharing state", [](QVariantMap& m) { m.remove(kCGWindowSharingState); }, false},
      {"no number", [](QVariantMap& m) { m.remove(kCGWindowNumber); }, false},
      {"no layer", [](QVariantMap& m) { m.remove(kCGWindowLayer); }, false},
      {"no alpha", [](QVariantMap& m) { m.remove(kCGWindowAlpha); }, false},
      {"no memory use", [](QVariantMap& m) { m.remove(kCGWindowMemoryUsage); }, false},
      {"no owner pid", [](QVariantMap& m) { m.remove(kCGWindowOwnerPID); }, false},
      {"no owner name", [](QVariantMap& m) { m.remove(kCGWindowOwnerName); }, false},
      {"no bounds", [](QVariantMap& m) { m.remove(kCGWindowBounds); }, false},
      {"a layer written as text", [](QVariantMap& m) { m[kCGWindowLayer] = QString("0"); }, false},
      {"an owner name that is a number", [](QVariantMap& m) { m[kCGWindowOwnerName] = 12; }, false},
      {"an owner name as bytes", [](QVariantMap& m) { m[kCGWindowOwnerName] = QByteArray("x"); }, false},
      {"bounds that are a rectangle, not a map", [](QVariantMap& m) { m[kCGWindowBounds] = QRectF(0, 0, 1, 1); },
       false},
      {"bounds without a height",
       [](QVariantMap& m) {
         m[kCGWindowBounds] = QVariantMap{{"X", 0.0}, {"Y", 0.0}, {"Width", 5.0}};
       },
       false},
      {"bounds with a text for x",
       [](QVariantMap& m) {
         m[kCGWindowBounds] = QVariantMap{{"X", QString("0")}, {"Y", 0.0}, {"Width", 5.0}, {"Height", 5.0}};
       },
       false},
  };
  for (const Case& c : cases) {
    QVariantMap entry = completeEntry();
    c.change(entry);
    const auto window = CGInterop::Window::make(entry);
    EXPECT_EQ(window.has_value(), c.kept) << c.what;
    if (window && entry.value(kCGWindowName).metaType().id() != QMetaType::QString) {
      EXPECT_EQ(window->title, std::nullopt) << c.what;
    }
  }
  EXPECT_FALSE(CGInterop::Window::make(QString("not a window")).has_value());
  EXPECT_FALSE(CGInterop::Window::make(QVariant()).has_value());
}

// A window server that answers from a given list and remembers what it was asked.
class ScriptedWindowList final : public WindowListService {
 public:
  std::optional<QVariantList> answer;
  mutable std::vector<std::pair<CGWindowListOption, CGWindowID>> queries;
  mutable std::vector<std::vector<CGWindowID>> described;

  std::optional<QVariantList> copyWindowInfo(CGWindowListOption options, CGWindowID relativeTo) const override {
    queries.emplace_back(options, relativeTo);
    return answer;
  }
  std::optional<QVariantList> createDescriptions(const std::vector<CGWindowID>& windows) const override {
    described.push_back(windows);
    return answer;
  }
};

TEST(WindowListQueries, EntriesThatDoNotParseAreLeftOutInOrderAndFailuresGiveEmptyLists) {
  ScriptedWindowList service;
  QVariantMap second = completeEntry();
  second[kCGWindowNumber] = 7;
  QVariantMap broken = completeEntry();
  broken.remove(kCGWindowIsOnscreen);
  service.answer = QVariantList{completeEntry(), broken, QString("junk"), second};
  const auto windows = CGInterop::windowList(service, kCGWindowListOptionAll, kCGNullWindowID);
  ASSERT_EQ(windows.size(), 2u);
  EXPECT_EQ(windows[0].windowID, 4242u);
  EXPECT_EQ(windows[1].windowID, 7u);
  EXPECT_EQ(CGInterop::windowDescriptions(service, {4242, 7}).size(), 2u);

  service.answer = QVariantList{broken, QString("junk")};
  EXPECT_TRUE(CGInterop::windowList(service, false, true).empty());
  service.answer = QVariantList{};
  EXPECT_TRUE(CGInterop::windowList(service, false, false).empty());
  EXPECT_TRUE(CGInterop::windowDescriptions(service, {}).empty());
  EXPECT_EQ(service.described.back(), std::vector<CGWindowID>{});
  service.answer = std::nullopt;
  EXPECT_TRUE(CGInterop::windowList(service, true, true).empty());
  EXPECT_TRUE(CGInterop::windowDescriptions(service, {1}).empty());
}

TEST(WindowListQueries, TheFlagsBecomeTheServicesOptions) {
  ScriptedWindowList service;
  service.answer = QVariantList{};
  (void)CGInterop::windowList(service, false, false);
  (void)CGInterop::windowList(service, false, true);
  (void)CGInterop::windowList(service, true, false);
  (void)CGInterop::windowList(service, true, true);
  (void)CGInterop::windowList(service, false, CGInterop::Above{42});
  (void)CGInterop::windowList(service, true, CGInterop::Above{42});
  const std::vector<std::pair<CGWindowListOption, CGWindowID>> expected = {
      {0, 0}, {1, 0}, {16, 0}, {17, 0}, {2, 42}, {18, 42},
  };
  EXPECT_EQ(service.queries, expected);
}

// Offscreen Qt has no window server to ask, and simulated devices have no windows: either way the
// table gives a list with nothing in it rather than a failed one.
TEST(WindowListBackends, WithoutAnX11DesktopTheListIsEmpty) {
  VirtualDeviceRegistry registry;
  for (const BackendChoice choice : {BackendChoice{true, nullptr}, BackendChoice{false, &registry}}) {
    PlatformBackends backends(choice, ImmediateExecutor::instance());
    const WindowListService& service = backends.windowList();
    EXPECT_EQ(&backends.windowList(), &service) << "made once";
    EXPECT_EQ(service.copyWindowInfo(kCGWindowListOptionAll, kCGNullWindowID), QVariantList{});
    EXPECT_TRUE(CGInterop::windowList(service, false, true).empty());
    EXPECT_EQ(service.createDescriptions({1, 2}), QVariantList{});
  }
}

}  // namespace
}  // namespace rimlo::platform

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPixmap>
#include <cstdlib>

#include "Rimlo/menus/AppMenuHolder.h"
#include "VidlaneRimlo/catalog/DeviceFinish.h"
#include "bench/common/QtBenchmarkMain.h"

namespace {

QIcon swatch(Qt::GlobalColor colour) {
  QPixmap pixmap(22, 22);
  pixmap.fill(colour);
  return QIcon(pixmap);
}

// A window that shows the holder's title and subtitle, as the toolbar panel will.
class TitledWindow : public QWidget, public rimlo::AppMenuWindow {
 public:
  void setMenuWindowTitle(const QString& title) override { setWindowTitle(title); }
  void setMenuWindowSubtitle(const QString& subtitle) override { subtitle_ = subtitle; }

 private:
  QString subtitle_;
};

// The size of a device toolbar menu: a frame submenu of ten finishes, record, mute and pin with
// their icons, a toolbar of four items and an attached window.
class DeviceSizedHolder final : public rimlo::AppMenuHolder {
 public:
  explicit DeviceSizedHolder(rimlo::ActionRouter& router)
      : AppMenuHolder(router),
        frame_(swatch(Qt::darkCyan)),
        record_(swatch(Qt::red)),
        mute_(swatch(Qt::darkYellow)),
        pin_(swatch(Qt::darkGreen)) {
    setUp();
  }

  rimlo::AppMenu appMenu() const override {
    using rimlo::AppMenuContent;
    using rimlo::MenuItem;
    std::vector<AppMenuContent> finishes = {
        MenuItem("Match hardware", "toggleMatchHardware:").state(rimlo::StateValue::on), AppMenuContent::separator()};
    for (int i = 0; i < 10; ++i) {
      const auto finish = rimlo::allDeviceFinishes()[static_cast<std::size_t>(i) % rimlo::allDeviceFinishes().size()];
      finishes.push_back(MenuItem(QStringLiteral("Finish %1").arg(i), "toggleChangeRimlo:").representedObject(finish));
    }
    const rimlo::AppMenu frame = rimlo::AppMenu("Rimlo", std::move(finishes))
                                     .toolTip("Change device rimlo")
                                     .image(frame_)
                                     .autoenablesItems(false)
                                     .toolbarItemIdentifier("DeviceRimlo")
                                     .toolbarItemShowsIndicator(true);
    return rimlo::AppMenu("Kim's iPhone",
                          {
                              frame,
                              MenuItem("Record", "toggleRecord:")
                                  .toolTip("Start a recording")
                                  .image(record_)
                                  .toolbarItemIdentifier("Record")
                                  .toolbarItemVisibility(rimlo::VisibilityPriority::high),
                              MenuItem("Mute", "toggleMute:").image(mute_).toolbarItemIdentifier("DeviceVolume"),
                              MenuItem("Pin on top", "togglePin:")
                                  .toolTip("Always keep window on top")
                                  .image(pin_)
                                  .toolbarItemIdentifier("DevicePin"),
                          })
        .windowSubtitle(QStringLiteral("iPhone 14 Pro (Deep Purple) %1").arg(++builds_))
        .toolbarIdentifier("DeviceToolbar")
        .toolbarDisplayMode(rimlo::ToolbarDisplayMode::iconOnly);
  }

 private:
  QIcon frame_, record_, mute_, pin_;
  mutable int builds_ = 0;
};

// One update: the menu, the window's texts and the toolbar rebuilt; then what the event loop does
// after it: the events the update posted (layout and change events) and deleting the replaced objects.
void BM_DeviceToolbarMenuUpdate(benchmark::State& state) {
  rimlo::ActionRouter router([] { return nullptr; });
  DeviceSizedHolder holder(router);
  TitledWindow window;
  holder.attach(&window, rimlo::AppMenuHolder::title | rimlo::AppMenuHolder::subtitle);
  for (auto _ : state) {
    holder.update();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  state.counters["menu_items"] = holder.nsMenu().actions().size();
  state.counters["toolbar_items"] = holder.nsToolbar()->actions().size();
}
BENCHMARK(BM_DeviceToolbarMenuUpdate)->Unit(benchmark::kMicrosecond)->Repetitions(10)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  return rimlo::bench::runBenchmarksInside<QApplication>(argc, argv, rimlo::bench::Platform::offscreen);
}

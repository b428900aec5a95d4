#pragma once
#include <QMetaType>
#include <QPointer>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Rimlo/menus/AppMenuHolder.h"
#include "VidlaneRimlo/catalog/DeviceFinish.h"
#include "VidlaneRimlo/catalog/DeviceModel.h"
#include "VidlaneRimlo/discovery/ExternalDevice.h"
#include "VidlaneRimlo/frames/DeviceRimlo.h"
#include "VidlaneRimlo/recording/ExternalDeviceRecorder.h"
#include "typed-settings/SettingObserver.h"
#include "typed-settings/UserDefaults.h"

Q_DECLARE_METATYPE(rimlo::DeviceFinish)

namespace rimlo {

// A value that lives elsewhere, read and written through two functions.
template <class T>
struct Binding {
  std::function<T()> get;
  std::function<void(const T&)> set;
};

// The model's marketing name, and with a finish its marketing name for the model in parentheses
// ("iPhone 14 Pro (Deep Purple)"); a name that already starts with "(" is not wrapped again.
std::string displayTitle(const DeviceModel& model, std::optional<DeviceFinish> finish);
// Whole seconds as "m:ss"; a negative time (the clock moved back) is 0:00.
std::string elapsedText(double seconds);
// The subtitle of a recording in `status` at `now`: "Preparing recording...", "Recording — m:ss",
// "Preparing export...", "Failed!".
std::string recordingStatusText(const ExternalDeviceRecorder::Status& status,
                                std::chrono::system_clock::time_point now);

// The menu and toolbar of one device window: frame finish, record, mute and pin, with the window
// title and the status subtitle. Its pin state and chosen finish are stored per window under
// "WindowIsPinned " and "SelectedFinish " and the window's autosave name; the frame and the mute
// state are the window's own, read and written through bindings. Rebuilds after every change of
// its own state, of those settings and of the observed device. Main thread.
class DeviceToolbarMenu final : public AppMenuHolder {
  Q_OBJECT
 public:
  // The toolbar's and its items' identifiers.
  static constexpr const char* kToolbarIdentifier = "DeviceToolbar";
  static constexpr const char* kRimloItem = "DeviceRimlo";
  static constexpr const char* kRecordItem = "Record";
  static constexpr const char* kVolumeItem = "DeviceVolume";
  static constexpr const char* kPinItem = "DevicePin";

  using WallClock = std::function<std::chrono::system_clock::time_point()>;

  // `router`, `settings` and `device` outlive the menu; `now` tells the wall-clock time for the
  // elapsed recording time.
  DeviceToolbarMenu(ActionRouter& router, UserDefaults& settings, ExternalDeviceRef device, DeviceModel deviceModel,
                    Binding<std::optional<DeviceRimlo>> currentRimlo, Binding<bool> isMuted,
                    const std::string& windowAutosaveName, WallClock now);

  AppMenu appMenu() const override;

  bool enableBeta() const;
  const ExternalDeviceRef& externalDevice() const { return device_; }
  const DeviceModel& deviceModel() const { return deviceModel_; }
  std::optional<DeviceRimlo> currentRimlo() const { return currentRimlo_.get(); }
  void setCurrentRimlo(const std::optional<DeviceRimlo>& rimlo) { currentRimlo_.set(rimlo); }
  // Applies the value, then updates at once.
  bool isMuted() const { return isMuted_.get(); }
  void setMuted(bool muted);
  // Stores the value, then updates at once.
  bool isPinned() const;
  void setPinned(bool pinned);
  // Stores the value (none removes it); the caller updates.
  std::optional<DeviceFinish> selectedFinish() const;
  void setSelectedFinish(std::optional<DeviceFinish> finish);

  const std::optional<QString>& deviceWindowTitle() const { return deviceWindowTitle_; }
  void setDeviceWindowTitle(std::optional<QString> title);
  const std::optional<ExternalDeviceRecorder::Status>& recordingStatus() const { return recordingStatus_; }
  void setRecordingStatus(std::optional<ExternalDeviceRecorder::Status> status);
  bool didChangeModel() const { return didChangeModel_; }
  void setDidChangeModel(bool changed);
  bool didChangeFinish() const { return didChangeFinish_; }
  void setDidChangeFinish(bool changed);
  // The receiver of the frame submenu's actions (held weakly).
  QObject* deviceToolbarPanel() const { return deviceToolbarPanel_; }
  void setDeviceToolbarPanel(QObject* panel);
  // Whether the toolbar is drawn in its light look (the icons' template colour follows it).
  bool lightLook() const { return lightLook_; }
  void setLightLook(bool light);

  // The frame submenu: "Match hardware", a separator, one item per offered finish.
  std::vector<AppMenuContent> rimloMenuContent() const;
  // The model's finishes without the device's detected one (all of them without one).
  std::vector<DeviceFinish> offeredFinishes() const;
  // The recording's state, else the model and finish shown.
  QString statusSubtitle() const;

 private:
  template <class T>
  void publish(T& field, T value);
  MenuItem finishMenuItem(DeviceFinish finish) const;
  QIcon rimloIcon() const;
  bool isRecording() const;

  UserDefaults& settings_;
  const ExternalDeviceRef device_;
  const DeviceModel deviceModel_;
  const Binding<std::optional<DeviceRimlo>> currentRimlo_;
  const Binding<bool> isMuted_;
  const std::string pinnedKey_;
  const std::string finishKey_;
  const WallClock now_;
  std::optional<QString> deviceWindowTitle_;
  std::optional<ExternalDeviceRecorder::Status> recordingStatus_;
  bool didChangeModel_ = false;
  bool didChangeFinish_ = false;
  QPointer<QObject> deviceToolbarPanel_;
  bool lightLook_ = false;
  SettingObserver betaObserver_;
  SettingObserver pinnedObserver_;
  SettingObserver finishObserver_;
};

}  // namespace rimlo

#pragma once
#include <QComboBox>
#include <QPushButton>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "Rimlo/onboarding/steps/OnboardingStepFrame.h"
#include "Rimlo/onboarding/steps/StepServices.h"
#include "VidlaneRimlo/bridge/AppleMobileDevice.h"
#include "VidlaneRimlo/capture/CaptureOrientation.h"
#include "VidlaneRimlo/catalog/DeviceModel.h"
#include "VidlaneRimlo/discovery/ExternalDevice.h"
#include "foundation/threading/Future.h"

namespace rimlo {

// The model picker's choice. A plain value; equal when the case and, for `some`, the identifier are.
struct DeviceModelSelection {
  enum class Kind { none, some, notListed };
  Kind kind = Kind::none;
  std::string id;  // the model's hardware identifier; `some` only

  static DeviceModelSelection none() { return {}; }
  static DeviceModelSelection some(std::string id) { return {Kind::some, std::move(id)}; }
  static DeviceModelSelection notListed() { return {Kind::notListed, {}}; }
  bool operator==(const DeviceModelSelection&) const = default;
};

// "Device Model": the user names the model of a device whose model nobody knows. The picker offers
// the catalogue models that fit what the device record tells (filtered each time the step comes on
// screen), then those that fit the size of its captured video; it shows once the detection has
// ended, or after 5 s with what it has. Continue stores the choice as the device's model in its
// per-device settings and asks to move on; "Device model is not listed" and "Enable automatic
// detection" send their help events and show the helper alert. A choice the refined list no longer
// holds stays listed and chosen. Main thread only.
class SelectDeviceModelView final : public QWidget {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds kWaitingLimit{5000};
  // How the step learns the size of the device's video (the device's own detection by default).
  using DetectVideoDimensions = std::function<Future<VideoDimensions>(ExternalDevice&)>;

  SelectDeviceModelView(StepServices& services, ExternalDeviceRef device, QWidget* parent = nullptr,
                        DetectVideoDimensions detect = {});

  // What the picker lists: one model per marketing name (the last of its group among `candidates`),
  // by catalogue order reversed, so that each family runs from its newest model to its oldest. Pure.
  static std::vector<DeviceModel> displayList(const std::vector<DeviceModel>& candidates);
  // The breadcrumb's text for the mobile-device records: one line per record, every field by name,
  // the identifier as "UniqueID" and the name as "DeviceName". Pure.
  static std::string redactedRecords(const AppleMobileDeviceMap& records);

  const std::vector<DeviceModel>& availableDeviceModels() const { return availableDeviceModels_; }
  const DeviceModelSelection& selection() const { return selection_; }
  // Chooses as the user would in the picker: an entry it lists, else nothing changes.
  void choose(const DeviceModelSelection& selection);
  bool waitingForVideoDimensions() const { return waitingForVideoDimensions_; }

  OnboardingStepFrame* frame() const { return frame_; }
  QComboBox* picker() const { return picker_; }
  QPushButton* continueButton() const { return continue_; }
  QPushButton* automaticDetectionLink() const { return automaticDetection_; }

 signals:
  // The chosen model is stored; the flow moves to the next phase.
  void moveToNextPhase();

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void filterDeviceModels();
  void startRefinement();
  void refinementEnded(const Future<VideoDimensions>& detection);
  void endWaiting();
  void setAvailableDeviceModels(std::vector<DeviceModel> models);
  void rebuildPicker();
  void pickerChanged(int index);
  void continueClicked();
  void enableAutomaticDetectionClicked();

  StepServices& services_;
  const ExternalDeviceRef device_;
  const DetectVideoDimensions detect_;
  OnboardingStepFrame* frame_;
  ProgressSpinner* spinner_;
  QComboBox* picker_;
  QPushButton* continue_;
  QPushButton* automaticDetection_;
  DeviceModelSelection selection_;
  std::vector<DeviceModel> availableDeviceModels_ = DeviceModel::all();
  bool waitingForVideoDimensions_ = true;
  bool rebuilding_ = false;
  // Counts the times the step came on screen: a waiting limit of an earlier showing does nothing.
  int showing_ = 0;
  Future<VideoDimensions> detection_;
};

}  // namespace rimlo

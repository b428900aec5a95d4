/*
 * Fills a model picker in two passes per showing: first from the device record, then from the
 * detected video size. A pass that yields a list hands it to setAvailableDeviceModels(), which
 * rebuilds the picker around the current choice. The spinner covers the picker until endWaiting(),
 * called when the detection ends or the time limit falls due, whichever is first. Picker changes
 * flow through pickerChanged() into selection_, and that choice decides what Continue does.
 */
#include "Rimlo/onboarding/steps/SelectDeviceModelView.h"

#include <QGridLayout>
#include <QHideEvent>
#include <QShowEvent>
#include <QVBoxLayout>
#include <algorithm>
#include <map>

#include "Rimlo/interface/ImageResources.h"
#include "Rimlo/metrics/Metrics.h"
#include "Rimlo/onboarding/steps/StepScheduler.h"
#include "Rimlo/settings/DeviceSpecificSettings.h"
#include "Rimlo/support/SupportLinks.h"
#include "VidlaneRimlo/bridge/AppleMobileDeviceNotificationReceiver.h"
#include "VidlaneRimlo/catalog/DeviceModelMatching.h"
#include "foundation/diagnostics/DiagnosticsClient.h"
#include "foundation/logging/Logger.h"
#include "foundation/threading/MainQueue.h"

namespace rimlo {

namespace {

const Logger& logger() {
  static const Logger instance = Logger::app("Rimlo/SelectDeviceModelView");
  return instance;
}

// Where an entry keeps its kind of choice (separators have none); its identifier is its data.
constexpr int kKindRole = Qt::UserRole + 1;
constexpr int kPictureWidth = 320;
constexpr int kPictureHeight = 200;

QImage modelSelectionPicture() {
  // Resizable and scaled to fit the band, its aspect ratio kept.
  const QImage natural = ImageResources::image(ImageResources::modelSelection);
  if (natural.isNull()) return natural;
  // The bounds come to 320 × 200, as the window size is larger both ways; a 640 × 640 picture
  // would become 200 × 200.
  return natural.scaled(QSize(kPictureWidth, kPictureHeight).boundedTo(OnboardingStepFrame::kWindowSize),
                        Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

bool lists(const std::vector<DeviceModel>& models, const std::string& id) {
  return std::any_of(models.begin(), models.end(), [&](const DeviceModel& model) { return model.id == id; });
}

}  // namespace

std::vector<DeviceModel> SelectDeviceModelView::displayList(const std::vector<DeviceModel>& candidates) {
  // The last model of each marketing name, the groups in the order their names first appear.
  std::vector<std::string> names;
  std::map<std::string, DeviceModel> lastOfName;
  // For models A1, B1, A2 with the marketing names A, B, A, names becomes A, B and the models kept
  // are A2, B1.
  for (const DeviceModel& model : candidates) {
    // Tested before the assignment below, after which the name would be found at once and never be
    // added to the list.
    if (lastOfName.find(model.localizedMarketingName) == lastOfName.end())
      names.push_back(model.localizedMarketingName);
    lastOfName.insert_or_assign(model.localizedMarketingName, model);
  }
  std::vector<DeviceModel> kept;
  kept.reserve(names.size());
  for (const std::string& name : names) kept.push_back(lastOfName.at(name));
  // Models that compare equal keep their order in the stable sort, so the reversal puts the later
  // one first.
  std::stable_sort(kept.begin(), kept.end());
  std::reverse(kept.begin(), kept.end());
  return kept;
}

std::string SelectDeviceModelView::redactedRecords(const AppleMobileDeviceMap& records) {
  std::string text;
  for (const auto& [identifier, record] : records) {
    // Works on a copy, so the receiver's records keep their real values.
    AppleMobileDevice redacted = record;
    // The identifier is as telling as the name: a stable mark of the device for another company's service.
    redacted.uniqueID = "UniqueID";
    redacted.deviceName = "DeviceName";
    if (!text.empty()) text += '\n';
    text += redacted.logDescription();
  }
  return text;
}

// The device must not be null: its name is read here, and the filter, the detection and Continue
// dereference it too. An empty detect function is replaced, so detect_ can be called without a
// check.
SelectDeviceModelView::SelectDeviceModelView(StepServices& services, ExternalDeviceRef device, QWidget* parent,
                                             DetectVideoDimensions detect)
    : QWidget(parent),
      services_(services),
      device_(std::move(device)),
      detect_(detect ? std::move(detect) : [](ExternalDevice& device) { return device.detectVideoDimensions(); }),
      frame_(new OnboardingStepFrame(this)),
      spinner_(new ProgressSpinner(this)),
      picker_(new QComboBox(this)),
      continue_(new QPushButton(tr("Continue"), this)),
      automaticDetection_(makeLinkButton(tr("Enable automatic detection"), this)) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(frame_);
  frame_->header()->setPicture(modelSelectionPicture());
  frame_->title()->setText(tr("Device Model"));
  frame_->message()->setText(
      tr("Select the device model for:\n%1").arg(QString::fromStdString(device_->localizedName())));
  frame_->mark()->hide();

  auto* waiting = new QWidget(this);
  auto* stack = new QGridLayout(waiting);
  stack->setContentsMargins(0, 0, 0, 0);
  // The spinner and the picker share one cell, so swapping them by opacity does not move the rest
  // of the column.
  stack->addWidget(spinner_, 0, 0, Qt::AlignCenter);
  stack->addWidget(picker_, 0, 0, Qt::AlignCenter);
  frame_->addItem(waiting);
  frame_->setSpacerMinimum(16);

  auto* controls = new QWidget(this);
  auto* column = new QVBoxLayout(controls);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  column->addWidget(continue_, 0, Qt::AlignHCenter);
  column->addWidget(automaticDetection_, 0, Qt::AlignHCenter);
  frame_->setControls(controls);
  frame_->setBottomInset(16);

  picker_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  picker_->setMinimumWidth(220);
  // Connected before the first rebuild; rebuilding_ keeps the signals of that rebuild from
  // counting as choices.
  connect(picker_, &QComboBox::currentIndexChanged, this, &SelectDeviceModelView::pickerChanged);
  connect(continue_, &QPushButton::clicked, this, &SelectDeviceModelView::continueClicked);
  connect(automaticDetection_, &QPushButton::clicked, this, &SelectDeviceModelView::enableAutomaticDetectionClicked);
  rebuildPicker();
  setOpacity(picker_, 0);
  // Disabled as well as transparent, so that nobody chooses from a list they cannot see yet.
  picker_->setEnabled(false);
  // Set explicitly, because the first rebuild need not report a change: index 0 is already current
  // once the first entry is added.
  continue_->setEnabled(false);
}

// Goes through the picker's own index, so pickerChanged() updates selection_ and Continue just as
// for a click. When the entry is already current, no signal follows and nothing changes.
void SelectDeviceModelView::choose(const DeviceModelSelection& selection) {
  for (int index = 0; index < picker_->count(); ++index) {
    const QVariant kind = picker_->itemData(index, kKindRole);
    // Separators carry no kind. Without the validity test their missing value would read as 0,
    // which is Kind::none.
    if (!kind.isValid() || static_cast<DeviceModelSelection::Kind>(kind.toInt()) != selection.kind) continue;
    if (picker_->itemData(index).toString().toStdString() != selection.id) continue;
    picker_->setCurrentIndex(index);
    return;
  }
}

void SelectDeviceModelView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (event->spontaneous()) return;
  ++showing_;
  // Runs before the detection starts, so the broader list is in place first and the refined one
  // replaces it.
  filterDeviceModels();
  // The limit acts only for the showing that set it. The first showing sets the counter to 1,
  // hiding makes it 2 and the next showing 3, so a timer holding 1 no longer matches.
  services_.scheduler.schedule(kWaitingLimit, [step = QPointer(this), showing = showing_] {
    if (!step || step->showing_ != showing || !step->waitingForVideoDimensions_) return;
    step->endWaiting();
    logger().log("Waiting for video dimensions takes too long, showing what we have.");
  });
  startRefinement();
}

void SelectDeviceModelView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (event->spontaneous()) return;
  // Counting here as well makes the pending limit void while the step is hidden, not just from the
  // next showing on.
  ++showing_;
  // The future is still default-constructed if no detection was ever started, hence the check.
  if (detection_.isValid()) detection_.cancel();
}

void SelectDeviceModelView::filterDeviceModels() {
  logger().info("Filtering device models.");
  std::vector<DeviceModel> candidates;
  try {
    // No video size is passed, so this pass goes by the device record alone.
    candidates = DeviceModel::matching(*device_, std::nullopt);
  } catch (const std::exception& error) {
    logger().log("Failed to filter device model list: %{public}s", std::string(error.what()));
    const auto* matchError = dynamic_cast<const DeviceModelMatchError*>(&error);
    // Too little information is an expected outcome: the list stays as it was, which on the first
    // showing is the whole catalogue.
    if (matchError != nullptr && matchError->errorCase() == DeviceModelMatchError::Case::notEnoughInfo) return;
    Breadcrumb breadcrumb;
    breadcrumb.level = DiagnosticLevel::error;
    breadcrumb.category = "AppleMobileDevices";
    breadcrumb.message = redactedRecords(services_.receiver.devices());
    Diagnostics::addBreadcrumb(std::move(breadcrumb));
    Diagnostics::captureError(error);
    // After other failures the whole catalogue is offered, so the user can still name the model.
    candidates = DeviceModel::all();
  }
  setAvailableDeviceModels(displayList(candidates));
  logger().log("Filtered to %ld device models.", availableDeviceModels_.size());
}

void SelectDeviceModelView::startRefinement() {
  logger().info("Detecting video dimensions.");
  // Kept in a member so that hideEvent() can cancel it.
  detection_ = detect_(*device_);
  // Holds the step weakly: a detection that ends after the step is gone only logs.
  detection_.then(MainQueue::main(), [step = QPointer(this), device = device_](const Future<VideoDimensions>& ended) {
    try {
      // Inside the try block because a detection that failed or was cancelled throws from get().
      const VideoDimensions size = ended.get();
      logger().info("Detected video dimensions: %dx%d", size.width, size.height);
      // This can throw as well; the list from the first pass then stays in the picker.
      auto models = DeviceModel::matching(*device, DeviceModel::VideoDimensions{size.width, size.height});
      if (step) {
        step->setAvailableDeviceModels(displayList(models));
        logger().log("Detected video dimensions, filtered to %ld device models.", step->availableDeviceModels_.size());
      }
    } catch (const CancelledError&) {
      logger().info("Video dimension detection cancelled.");
    } catch (const std::exception& error) {
      logger().error("Failed to update device model list with video dimensions: %{public}s", std::string(error.what()));
      const auto* matchError = dynamic_cast<const DeviceModelMatchError*>(&error);
      // Captures errors of other types and match errors other than notEnoughInfo; that one is
      // merely logged.
      if (matchError == nullptr || matchError->errorCase() != DeviceModelMatchError::Case::notEnoughInfo) {
        Diagnostics::captureError(error);
      }
    }
    // Reached after a result, a cancel or a handled error alike, so a failed detection does not
    // keep the spinner turning until the limit.
    if (step) step->endWaiting();
  });
}

void SelectDeviceModelView::endWaiting() {
  // The flag goes from true to false once and is not set again. The later of detection and limit
  // thus does nothing, and on later showings the lists change in a picker that is already visible.
  if (!waitingForVideoDimensions_) return;
  waitingForVideoDimensions_ = false;
  animateOpacity(spinner_, 0);
  animateOpacity(picker_, 1);
  picker_->setEnabled(true);
}

void SelectDeviceModelView::setAvailableDeviceModels(std::vector<DeviceModel> models) {
  availableDeviceModels_ = std::move(models);
  rebuildPicker();
}

void SelectDeviceModelView::rebuildPicker() {
  // Clearing the picker and adding its first entry both change the current index; without this
  // flag pickerChanged() would take that for a choice and reset selection_ to none.
  rebuilding_ = true;
  picker_->clear();
  // Stores the kind beside the identifier, since "Select..." and "Device model is not listed" both
  // have an empty identifier.
  auto addChoice = [&](const QString& title, DeviceModelSelection::Kind kind, const QString& id) {
    picker_->addItem(title, id);
    picker_->setItemData(picker_->count() - 1, static_cast<int>(kind), kKindRole);
  };
  addChoice(tr("Select..."), DeviceModelSelection::Kind::none, {});
  // With two models the entries are 0 "Select...", 1 separator, 2 and 3 the models, 4 separator, 5
  // "Device model is not listed".
  picker_->insertSeparator(picker_->count());
  // A copy, so that a kept choice added below shows in the picker without entering
  // availableDeviceModels_.
  std::vector<DeviceModel> listed = availableDeviceModels_;
  // A choice the new list dropped stays, so that the picker shows what Continue stores.
  if (selection_.kind == DeviceModelSelection::Kind::some && !lists(listed, selection_.id)) {
    // The kept model goes to the end of the list, outside the sorted order; an identifier the
    // catalogue does not know adds nothing.
    if (auto kept = DeviceModel::fromID(selection_.id)) listed.push_back(*kept);
  }
  for (const DeviceModel& model : listed) {
    addChoice(QString::fromStdString(model.localizedMarketingName), DeviceModelSelection::Kind::some,
              QString::fromStdString(model.id));
  }
  picker_->insertSeparator(picker_->count());
  addChoice(tr("Device model is not listed"), DeviceModelSelection::Kind::notListed, {});
  rebuilding_ = false;
  // Copied first, because selecting index 0 can run pickerChanged(), which would overwrite
  // selection_ with none before the choice is restored.
  const DeviceModelSelection kept = selection_;
  picker_->setCurrentIndex(0);
  if (kept.kind != DeviceModelSelection::Kind::none) choose(kept);
}

void SelectDeviceModelView::pickerChanged(int index) {
  // An emptied picker reports index -1, which has no entry to read.
  if (rebuilding_ || index < 0) return;
  const auto kind = static_cast<DeviceModelSelection::Kind>(picker_->itemData(index, kKindRole).toInt());
  // Just the `some` case carries an identifier; leaving it empty otherwise keeps selections of the
  // same kind equal.
  selection_ = kind == DeviceModelSelection::Kind::some
                   ? DeviceModelSelection::some(picker_->itemData(index).toString().toStdString())
                   : DeviceModelSelection{kind, {}};
  continue_->setEnabled(selection_.kind != DeviceModelSelection::Kind::none);
}

void SelectDeviceModelView::continueClicked() {
  switch (selection_.kind) {
    // Continue is disabled for this kind, so arriving here is logged as an error and changes
    // nothing.
    case DeviceModelSelection::Kind::none:
      logger().error("Continue button clicked without a device model selection.");
      return;
    // Shows the alert and stays on the step: nothing is stored and no signal is sent.
    case DeviceModelSelection::Kind::notListed:
      services_.metrics.track(Event::helpClicked, {{Event::Property::variant, "Onboarding Model Not Listed"}});
      services_.links.showHelperRequiredAlert("Enhanced Model Detection");
      return;
    case DeviceModelSelection::Kind::some:
      // Stored before the signal, so whatever reacts to it already finds the model in the
      // settings.
      setDeviceModelID(services_.settings, device_->id(), selection_.id);
      emit moveToNextPhase();
      return;
  }
}

// Leaves the picker, the choice and a running detection untouched.
void SelectDeviceModelView::enableAutomaticDetectionClicked() {
  services_.metrics.track(Event::helpClicked, {{Event::Property::variant, "Onboarding Automatic Detection"}});
  services_.links.showHelperRequiredAlert("Automatic Model Detection");
}

}  // namespace rimlo

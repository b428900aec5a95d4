/*
 * Builds the widgets that explain why a device is not being shown: a reconnect hint, a camera
 * permission view and a general error view, all put together from the same small layout, label and
 * help button helpers. makeErrorView() chooses between the two error views by the error's kind.
 * Building them has effects beyond the widgets: the permission view resets and later raises the
 * view's help button value, and the general one logs, reports and ends the view model's
 * transaction. Widgets are returned without a parent, so the caller must take ownership. Button
 * handlers keep pointers into the view's services, which must outlive the buttons.
 */
#include "Rimlo/windows/DeviceWindowHints.h"

#include <QCoreApplication>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPointer>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QVBoxLayout>

#include "Rimlo/metrics/Metrics.h"
#include "Rimlo/shell/DesktopServices.h"
#include "Rimlo/support/SupportLinks.h"
#include "Rimlo/windows/DeviceWindowView.h"
#include "VidlaneRimlo/liveview/ExternalDeviceCaptureStatus.h"
#include "foundation/diagnostics/DiagnosticsClient.h"
#include "foundation/logging/Logger.h"
#include "foundation/threading/MainQueue.h"

namespace rimlo {

namespace {

// Free functions have no class context of their own, so the lookup names "DeviceWindowView"
// explicitly; translations must be filed under that context to be found.
QString tr(const char* text) {
  return QCoreApplication::translate("DeviceWindowView", text);
}

const Logger& logger() {
  static const Logger instance = Logger::app("DeviceWindow");
  return instance;
}

QVBoxLayout* stack(QWidget* widget) {
  auto* layout = new QVBoxLayout(widget);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(4);
  layout->setAlignment(Qt::AlignCenter);
  return layout;
}

// The label starts without a parent; adding it to the layout hands it to the layout's widget. Its
// text is selectable so that the user can copy an error message.
QLabel* addLabel(QVBoxLayout* layout, const QString& text, const char* name, bool title = false) {
  auto* label = new QLabel(text);
  label->setObjectName(name);
  label->setAlignment(Qt::AlignCenter);
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  if (title) {
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 1.4);
    font.setBold(true);
    label->setFont(font);
  }
  layout->addWidget(label);
  return label;
}

// A help button: counts "Help Clicked" with its place, then opens `page` of the support links.
QPushButton* addHelpButton(QVBoxLayout* layout, DeviceWindowView& view, const QString& title, const char* name,
                           const char* variant, const QUrl& (SupportLinks::*page)()) {
  layout->addSpacing(8);
  auto* button = new QPushButton(title);
  button->setObjectName(name);
  // The handler holds `variant` as a bare pointer, so callers must pass a string that lives as
  // long as the button, such as a literal. The page is looked up at the click, not when the button
  // is made.
  QObject::connect(button, &QPushButton::clicked, button, [services = &view.services(), variant, page] {
    services->metrics.track(Event::helpClicked, {{Event::Property::variant, variant}});
    services->desktop.openUrl((services->links.*page)());
  });
  layout->addWidget(button, 0, Qt::AlignCenter);
  return button;
}

QWidget* cameraPermissionView(DeviceWindowView& view) {
  auto* widget = new QWidget();
  auto* layout = stack(widget);
  addLabel(layout, tr("Camera not authorized"), "errorTitle", true);
  addLabel(layout, cameraPermissionText(view.deviceModel()), "errorText");
  const DeviceWindowServices& services = view.services();
  // The button is offered only where the desktop has camera privacy settings to open; elsewhere
  // the text and the help link stand alone.
  if (services.desktop.hasCameraPrivacySettings()) {
    layout->addSpacing(8);
    auto* settings = new QPushButton(tr("Open Settings"));
    settings->setObjectName("openSettings");
    QObject::connect(settings, &QPushButton::clicked, settings,
                     [desktop = &services.desktop] { desktop->openCameraPrivacySettings(); });
    layout->addWidget(settings, 0, Qt::AlignCenter);
  }
  QPushButton* link = addHelpButton(layout, view, tr("Not working? Open help page"), "notWorkingHelpLink",
                                    "Device Window Not Authorized Error", &SupportLinks::cameraPermissionHelpURL);
  link->setFlat(true);
  auto* opacity = new QGraphicsOpacityEffect(link);
  link->setGraphicsEffect(opacity);
  auto* fade = new QPropertyAnimation(opacity, "opacity", link);
  fade->setDuration(500);
  fade->setEasingCurve(QEasingCurve::OutCubic);
  // The link is the receiver, and the effect and animation belong to it, so the connection ends
  // before their pointers could dangle. It is made before the view's value is set below, so that a
  // change signalled by that call reaches the link.
  QObject::connect(&view, &DeviceWindowView::showHelpButtonChanged, link, [opacity, fade](double value, bool animated) {
    // A fade still running would overwrite an opacity set directly, so it is stopped first.
    fade->stop();
    if (!animated) {
      opacity->setOpacity(value);
      return;
    }
    // Starting from the current opacity keeps an interrupted fade from jumping.
    fade->setStartValue(opacity->opacity());
    fade->setEndValue(value);
    fade->start();
  });
  // Hidden each time it appears; it fades in after the delay, unless the view has gone by then.
  view.setShowHelpButton(0, false);
  // The guard watches the view, not this widget: if the widget is deleted first, the view's value
  // is still set, but the link no longer listens.
  services.clock.scheduleAfter(services.timings.cameraHelpDelay, MainQueue::main(),
                               [guard = QPointer<DeviceWindowView>(&view)] {
                                 if (guard) guard->setShowHelpButton(1, true);
                               });
  return widget;
}

QWidget* unexpectedErrorView(DeviceWindowView& view, const ExternalDeviceViewError& error) {
  logger().error("Error view: %{public}s", error.debugDescription);
  try {
    // Rethrowing recovers the stored exception's type, so a std::exception is reported as itself.
    // Other thrown types, and errors that carry no exception, are reported by their description.
    if (error.exception) std::rethrow_exception(error.exception);
    Diagnostics::captureError("ExternalDeviceViewError", error.debugDescription);
  } catch (const std::exception& thrown) {
    Diagnostics::captureError(thrown);
  } catch (...) {
    Diagnostics::captureError("ExternalDeviceViewError", error.debugDescription);
  }
  view.viewModel().finishTransaction(SpanStatus::internalError);

  auto* widget = new QWidget();
  auto* layout = stack(widget);
  addLabel(layout, tr("Unexpected error"), "errorTitle", true);
  addLabel(layout, unexpectedErrorText(error), "errorText");
  addHelpButton(layout, view, tr("Open Help Page"), "openHelpPage", "Device Window Unexpected Error",
                &SupportLinks::connectDeviceHelpURL);
  return widget;
}

}  // namespace

QString notWorkingHintText(const DeviceModel& model) {
  return model.family() == DeviceFamily::appleTV ? tr("Make sure the Apple TV is awake and not showing DRM content.")
                                                 : tr("Try reconnecting the cable.");
}

// The family word and the full stop are appended after translation, so a translated text must also
// end where the device's name can follow, with its trailing space.
QString cameraPermissionText(const DeviceModel& model) {
  return tr("Grant camera access in Settings to allow Rimlo\nto capture the screen of the ") +
         QString::fromStdString(familyWord(model)) + ".";
}

// The replacement needs an exact match: "Cannot Record" with the reason "Try again" becomes
// "Cannot Mirror" and "Try again" on two lines, while any other headline passes unchanged.
QString unexpectedErrorText(const ExternalDeviceViewError& error) {
  QString headline = QString::fromStdString(error.localizedDescription);
  if (headline == "Cannot Record") headline = "Cannot Mirror";
  if (error.failureReason.empty()) return headline;
  return headline + "\n" + QString::fromStdString(error.failureReason);
}

QWidget* makeNotWorkingHint(DeviceWindowView& view) {
  auto* widget = new QWidget();
  auto* layout = stack(widget);
  addLabel(layout, notWorkingHintText(view.deviceModel()), "notWorkingHintText");
  addHelpButton(layout, view, tr("Open Help Page"), "openHelpPage", "Device Window Not Working Hint",
                &SupportLinks::connectDeviceHelpURL);
  return widget;
}

// Call this once per error shown, since each call for an unexpected error logs and reports it
// again.
QWidget* makeErrorView(DeviceWindowView& view, const ExternalDeviceViewError& error) {
  if (error.kind == ExternalDeviceViewError::Kind::cameraPermission) return cameraPermissionView(view);
  return unexpectedErrorView(view, error);
}

}  // namespace rimlo

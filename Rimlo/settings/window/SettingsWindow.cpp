/*
 * Builds a toolbar and a stack of pages from a list of panes, and switches between them. Toolbar
 * clicks and selectPane() both end in showPane(), which moves the checked item, page, title and
 * height together. The height changes at once or through the animation, whose values arrive in
 * setHeight(). The controller builds the window on demand inside the activation policy's
 * openWindow(), and replaces it through a queued rebuild() when the General pane reports a beta
 * change.
 */
#include "Rimlo/settings/window/SettingsWindow.h"

#include <QAction>
#include <QActionGroup>
#include <QLayout>
#include <QStackedWidget>
#include <QToolBar>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <algorithm>

#include "Rimlo/settings/SettingsKeys.h"
#include "Rimlo/settings/window/GeneralSettingsView.h"

namespace rimlo {

SettingsWindow::SettingsWindow(std::vector<SettingsPane> panes, Options options)
    : QWidget(nullptr, Qt::Window),
      options_(options),
      toolbar_(new QToolBar(this)),
      group_(new QActionGroup(this)),
      stack_(new QStackedWidget(this)),
      animation_(new QVariantAnimation(this)) {
  setObjectName("SettingsWindow");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  toolbar_->setMovable(false);
  toolbar_->setFloatable(false);
  toolbar_->setContextMenuPolicy(Qt::PreventContextMenu);
  toolbar_->toggleViewAction()->setEnabled(false);
  toolbar_->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  toolbar_->setIconSize(QSize(32, 32));
  group_->setExclusive(true);
  layout->addWidget(toolbar_);
  layout->addWidget(stack_);

  for (SettingsPane& pane : panes) {
    // Must return a widget, as it is used at once. The stack becomes its parent, so the pointer
    // kept in entries_ does not own it.
    QWidget* content = pane.makeContent();
    content->setObjectName(QString::fromStdString(pane.identifier));
    stack_->addWidget(content);
    QAction* action = toolbar_->addAction(pane.icon, pane.title);
    action->setObjectName(QString::fromStdString(pane.identifier));
    action->setCheckable(true);
    group_->addAction(action);
    // Taken before the push_back below, so it is the position this entry gets: with "general" and
    // "about" the actions capture 0 and 1.
    const int index = static_cast<int>(entries_.size());
    // triggered comes from a user's click and not from setChecked(), so the setChecked() in
    // showPane() does not lead back here.
    connect(action, &QAction::triggered, this, [this, index] { showPane(index, true); });
    // The pane is moved only now, after its title, icon and identifier have been read.
    entries_.push_back({std::move(pane), content, action});
  }

  // The window is as wide as its widest pane; only its height follows the selection.
  int width = toolbar_->sizeHint().width();
  for (const Entry& entry : entries_) {
    // A toolbar of 300 and a pane with a width hint of 420 but a minimum width of 480 give 480.
    width = std::max({width, entry.content->sizeHint().width(), entry.content->minimumSizeHint().width(),
                      entry.content->minimumWidth()});
  }
  setFixedWidth(width);
  animation_->setEasingCurve(QEasingCurve::InOutQuad);
  connect(animation_, &QVariantAnimation::valueChanged, this,
          [this](const QVariant& value) { setHeight(value.toInt()); });
  if (!entries_.empty()) showPane(0, false);
}

SettingsWindow::~SettingsWindow() = default;

int SettingsWindow::heightFor(int index) const {
  QWidget* content = entries_.at(static_cast<std::size_t>(index)).content;
  // A menu bar set on the layout is no item of it, so its height is added by hand; without one it
  // counts as 0.
  const QWidget* bar = layout()->menuBar();
  const int barHeight = bar != nullptr ? bar->sizeHint().height() : 0;
  // With a bar of 24, a toolbar of 60 and content whose hint is 300 but whose minimum hint is 320,
  // the result is 404.
  return barHeight + toolbar_->sizeHint().height() +
         std::max(content->sizeHint().height(), content->minimumSizeHint().height());
}

void SettingsWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A running animation is left alone, as its next value would replace a height set here.
  if (!entries_.empty() && animation_->state() != QAbstractAnimation::Running) setHeight(heightFor(selected_));
}

void SettingsWindow::setHeight(int height) {
  // Resizing keeps the window's top-left corner where it is, so the top edge stays.
  setFixedHeight(height);
}

void SettingsWindow::showPane(int index, bool animated) {
  selected_ = index;
  const Entry& entry = entries_.at(static_cast<std::size_t>(index));
  entry.action->setChecked(true);
  // Only the shown pane counts for the stack's size, so the window can shrink to a smaller one.
  for (const Entry& other : entries_) {
    other.content->setSizePolicy(&other == &entry ? QSizePolicy::Preferred : QSizePolicy::Ignored,
                                 &other == &entry ? QSizePolicy::Preferred : QSizePolicy::Ignored);
  }
  stack_->setCurrentWidget(entry.content);
  setWindowTitle(entry.pane.title);
  const int target = heightFor(index);
  // Stopping leaves the window at its height of the moment, from which a new animation starts:
  // stopped at 380 on the way from 300 to 500, a switch to a pane of 250 runs from 380 to 250. In
  // the other branch no late value can undo the height set at once.
  animation_->stop();
  if (animated && options_.switchDuration.count() > 0 && isVisible() && height() != target) {
    animation_->setDuration(static_cast<int>(options_.switchDuration.count()));
    animation_->setStartValue(height());
    animation_->setEndValue(target);
    animation_->start();
  } else {
    setHeight(target);
  }
  // Sent also when the selected pane is chosen again, and possibly while the height is still
  // moving. The constructor's own call comes before anyone can connect.
  emit paneSelected(QString::fromStdString(entry.pane.identifier));
}

void SettingsWindow::selectPane(const std::string& identifier) {
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].pane.identifier == identifier) showPane(static_cast<int>(i), true);
  }
}

const std::string& SettingsWindow::selectedPane() const {
  // The result is a reference, so a window without panes needs an empty string that outlives the
  // call.
  static const std::string none;
  return entries_.empty() ? none : entries_.at(static_cast<std::size_t>(selected_)).pane.identifier;
}

std::vector<std::string> SettingsWindow::paneIdentifiers() const {
  std::vector<std::string> identifiers;
  for (const Entry& entry : entries_) identifiers.push_back(entry.pane.identifier);
  return identifiers;
}

// Null for a pane the window was built without, such as "recording" when the beta setting was off.
QWidget* SettingsWindow::content(const std::string& identifier) const {
  for (const Entry& entry : entries_) {
    if (entry.pane.identifier == identifier) return entry.content;
  }
  return nullptr;
}

QAction* SettingsWindow::paneAction(const std::string& identifier) const {
  for (const Entry& entry : entries_) {
    if (entry.pane.identifier == identifier) return entry.action;
  }
  return nullptr;
}

SettingsWindowController::SettingsWindowController(SettingsServices services, SettingsPaneRegistry registry,
                                                   ActivationPolicy& policy, SettingsWindow::Options options)
    : services_(services), registry_(std::move(registry)), policy_(policy), options_(options) {}

SettingsWindowController::~SettingsWindowController() = default;

void SettingsWindowController::showSettingsWindow() {
  // Runs within openWindow(), so policy updates are held off while the window is built and shown;
  // the returned pointer is only for raising and activating, and ownership stays here.
  policy_.openWindow([this]() -> QWidget* {
    if (!settingsWindow_) {
      const bool includeRecording = services_.settings.boolValue(SettingsKeys{}.enableBeta.key());
      settingsWindow_ =
          std::make_unique<SettingsWindow>(makeSettingsPanes(includeRecording, registry_, services_), options_);
      if (auto* general = qobject_cast<GeneralSettingsView*>(settingsWindow_->content("general"))) {
        // The controller is the receiver of the posted call, which is dropped if the controller
        // goes first.
        connect(general, &GeneralSettingsView::enableBetaChanged, this,
                [this] { QMetaObject::invokeMethod(this, &SettingsWindowController::rebuild, Qt::QueuedConnection); });
      }
    }
    settingsWindow_->show();
    return settingsWindow_.get();
  });
}

void SettingsWindowController::rebuild() {
  if (settingsWindow_) {
    settingsWindow_->close();
    // Whatever of it may still be on the stack of this turn goes with the turn.
    settingsWindow_.release()->deleteLater();
  }
  // settingsWindow_ is empty by now, so this builds a new window with the beta setting as stored,
  // starting on its first pane.
  showSettingsWindow();
}

}  // namespace rimlo

/*
 * Builds a column of checkboxes and ties them to what they control. Plain settings go through
 * bind(), which links a box and its storage in both directions. Start at Login is wired by hand,
 * since the system may refuse a change: it writes the value, then shows what the system reports.
 * The beta box has a second handler besides its binding, and that one must run after the value is
 * stored. Redraws from outside block the box's signals, so they are not mistaken for clicks.
 */
#include "Rimlo/settings/window/GeneralSettingsView.h"

#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QSignalBlocker>
#include <QStyle>
#include <QVBoxLayout>

#include "Rimlo/settings/SettingsKeys.h"

namespace rimlo {

namespace {

// A toggle with its subtitle below, the subtitle starting where the toggle's title does.
QWidget* row(QCheckBox* toggle, const QString& subtitle, int indent = 0) {
  // Made without a parent; the pane's layout takes it over when the row is added.
  auto* widget = new QWidget;
  auto* layout = new QVBoxLayout(widget);
  layout->setContentsMargins(indent, 0, 0, 0);
  layout->setSpacing(2);
  layout->addWidget(toggle);
  if (!subtitle.isEmpty()) {
    auto* label = new QLabel(subtitle);
    // Named after its toggle, as in "startAtLoginSubtitle", so the toggle must have its name
    // before it gets here.
    label->setObjectName(toggle->objectName() + "Subtitle");
    label->setWordWrap(true);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, secondaryWindowTextColor(palette));
    label->setPalette(palette);
    const QStyle* style = toggle->style();
    // With an indicator of 16 and a label spacing of 6 the subtitle starts at 22, below the first
    // letter of the title.
    const int textStart =
        style->pixelMetric(QStyle::PM_IndicatorWidth) + style->pixelMetric(QStyle::PM_CheckBoxLabelSpacing);
    label->setContentsMargins(textStart, 0, 0, 0);
    layout->addWidget(label);
  }
  return widget;
}

QCheckBox* toggle(const char* name, const QString& title) {
  auto* box = new QCheckBox(title);
  box->setObjectName(name);
  return box;
}

}  // namespace

QColor secondaryWindowTextColor(const QPalette& palette) {
  // The placeholder colour laid over the window's, made opaque so that rich text can name it too.
  const QColor text = palette.color(QPalette::Active, QPalette::PlaceholderText);
  const QColor ground = palette.color(QPalette::Active, QPalette::Window);
  // Each channel is text * a + ground * (1 - a). Black text at alpha 0.5 over white gives 0 * 0.5
  // + 1 * 0.5 = 0.5, a middle grey; alpha 1 gives the text colour itself.
  const double a = text.alphaF();
  return QColor::fromRgbF(static_cast<float>(text.redF() * a + ground.redF() * (1 - a)),
                          static_cast<float>(text.greenF() * a + ground.greenF() * (1 - a)),
                          static_cast<float>(text.blueF() * a + ground.blueF() * (1 - a)));
}

// bind() runs in this initializer list and reads its storage at once, so the storages must stay
// declared before the checkboxes in the class. In the same way helper_ comes before
// startAtLoginValue_, which is built from it.
GeneralSettingsView::GeneralSettingsView(const SettingsServices& services, QWidget* parent)
    : QWidget(parent),
      services_(services),
      helper_(services.loginItem, services.clock, services.pool, services.main, services.loginItemTimings),
      alwaysShowDockIconValue_(SettingsKeys{}.alwaysShowDockIcon, services.settings),
      toolbarEnabledValue_(SettingsKeys{}.toolbarEnabled, services.settings),
      toolbarAutoHideValue_(SettingsKeys{}.toolbarAutoHide, services.settings),
      enableBetaValue_(SettingsKeys{}.enableBeta, services.settings),
      scanForAppleTVValue_(SettingsKeys{}.scanForAppleTV, services.settings),
      startAtLogin_(toggle("startAtLogin", tr("Start at Login"))),
      alwaysShowDockIcon_(bind(toggle("alwaysShowDockIcon", tr("Always Show App Icon")), alwaysShowDockIconValue_)),
      toolbarEnabled_(bind(toggle("toolbarEnabled", tr("Show Toolbar")), toolbarEnabledValue_)),
      toolbarAutoHide_(
          bind(toggle("toolbarAutoHide", tr("Automatically hide when not using window")), toolbarAutoHideValue_)),
      scanForAppleTV_(bind(toggle("scanForAppleTV", tr("Scan for nearby Apple TVs")), scanForAppleTVValue_)),
      enableBeta_(bind(toggle("enableBeta", tr("Enable beta features")), enableBetaValue_)) {
  setFixedWidth(kWidth);
  auto* layout = new QVBoxLayout(this);
  const int vertical = style()->pixelMetric(QStyle::PM_LayoutTopMargin);
  layout->setContentsMargins(kSideInset, vertical, kSideInset, vertical);
  layout->setSpacing(kRowSpacing);
  layout->setAlignment(Qt::AlignTop);

  layout->addWidget(row(startAtLogin_, tr("Enable to automatically pop up devices when you connect them.")));
  // Linux desktops have no per-application dock icon: the value is kept for the day one does.
  alwaysShowDockIcon_->setEnabled(false);
  layout->addWidget(
      row(alwaysShowDockIcon_, tr("Has no effect on Linux, where Rimlo shows only through its windows.")));
  layout->addWidget(row(toolbarEnabled_, {}));
  layout->addWidget(row(toolbarAutoHide_, {}, kIndent));
  layout->addWidget(row(scanForAppleTV_, {}));
  // The layout already puts 12 between widgets, so this adds 16 - 12 = 4 to reach the divider's
  // 16.
  layout->addSpacing(kDividerSpace - kRowSpacing);
  auto* divider = new QFrame;
  divider->setObjectName("divider");
  divider->setFrameShape(QFrame::HLine);
  divider->setFrameShadow(QFrame::Sunken);
  layout->addWidget(divider);
  layout->addSpacing(kDividerSpace - kRowSpacing);
  layout->addWidget(row(enableBeta_, tr("Beta features are experimental, unfinished and may be unstable.")));

  // Disables the box without changing its setting, so the earlier choice is still there when the
  // toolbar is turned on again.
  const auto followToolbar = [this] { toolbarAutoHide_->setEnabled(toolbarEnabledValue_.value()); };
  followToolbar();
  toolbarEnabledValue_.onChange(this, followToolbar);

  showStartAtLogin();
  connect(startAtLogin_, &QCheckBox::toggled, this, [this](bool enabled) {
    startAtLoginValue_.setValue(enabled);
    // The system's answer, not the click: a refused change puts the toggle back.
    showStartAtLogin();
  });
  // Queued: the helper tells before a change it makes itself; the status is read once it is done.
  connect(&helper_, &ServiceHelper::objectWillChange, this, &GeneralSettingsView::showStartAtLogin,
          Qt::QueuedConnection);
  // Qt calls slots in the order they were connected, and bind() connected its own in the
  // initializer list. Binding the box after this line would announce the change before it is
  // stored.
  connect(enableBeta_, &QCheckBox::toggled, this, &GeneralSettingsView::enableBetaToggled);
}

GeneralSettingsView::~GeneralSettingsView() = default;

// Keeps a reference to the storage in both callbacks, so pass a member of the pane, not a
// temporary. The box is filled before it is connected, so loading a value does not write it back.
QCheckBox* GeneralSettingsView::bind(QCheckBox* box, const AppStorage<bool>& storage) {
  box->setChecked(storage.value());
  connect(box, &QCheckBox::toggled, this, [&storage](bool value) { storage.setValue(value); });
  storage.onChange(this, [box, &storage] {
    // Without the blocker a change made elsewhere would be written to the storage again and, for
    // the beta box, would start an update check and emit enableBetaChanged().
    const QSignalBlocker blocker(box);
    box->setChecked(storage.value());
  });
  return box;
}

void GeneralSettingsView::showStartAtLogin() {
  // Keeps the redraw from reaching the toggled handler, which would set the login item again and
  // call back into this method.
  const QSignalBlocker blocker(startAtLogin_);
  startAtLogin_->setChecked(startAtLoginValue_.value());
}

void GeneralSettingsView::enableBetaToggled(bool enabled) {
  // The value is stored by the binding, connected first; the check comes before the window goes.
  if (enabled) updaterInEffect(services_.updater, services_.updaters).checkForUpdates();
  // Kept last because the receiver may replace the window this pane belongs to; nothing after it
  // should use the pane.
  emit enableBetaChanged(enabled);
}

}  // namespace rimlo

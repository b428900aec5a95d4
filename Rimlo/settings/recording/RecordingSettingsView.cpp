/*
 * Builds the pane for the recording folder and keeps three things in step: the stored bookmark,
 * the folder the resolver says is in use and the folder on screen. A pick goes from the picker
 * through select() to storeDirectoryBookmark(); a changed setting, a change in a watched directory
 * or a show event goes through resolveDefaultDirectory(). Both paths meet in select(), which moves
 * selection_, the picker and the reveal button together. With beta off the controls are hidden and
 * those events resolve nothing.
 */
#include "Rimlo/settings/recording/RecordingSettingsView.h"

#include <QFileSystemWatcher>
#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include "Rimlo/settings/SettingsKeys.h"
#include "Rimlo/settings/inspector/InspectorLook.h"
#include "Rimlo/shell/DesktopServices.h"
#include "VidlaneRimlo/liveview/StatusSymbols.h"
#include "foundation/diagnostics/DiagnosticsClient.h"
#include "foundation/logging/Logger.h"

namespace rimlo {

namespace {

const Logger& logger() {
  static const Logger instance = Logger::app("Rimlo/RecordSettingsView");
  return instance;
}

// With 40 on either side of a 500 wide pane the rows get 420, of which the label column takes 110.
constexpr int kPaneWidth = 500;
constexpr int kSideInset = 40;
constexpr int kLabelWidth = 110;
constexpr int kRevealIconSide = 18;

// A path without a last component is quoted whole: "/home/ann/Videos" gives “Videos”, but "/"
// gives “/”.
QString quotedName(const std::filesystem::path& folder) {
  const auto name = folder.filename().empty() ? folder : folder.filename();
  return QStringLiteral("\u201c%1\u201d").arg(QString::fromStdString(name.string()));
}

// Prefers the bookmark error's own description, which may be absent; other exceptions, and
// bookmark errors without one, show what().
QString userText(const std::exception& error) {
  if (const auto* bookmark = dynamic_cast<const FolderBookmarkError*>(&error)) {
    if (auto text = bookmark->errorDescription()) return QString::fromStdString(*text);
  }
  return QString::fromUtf8(error.what());
}

QLabel* secondaryLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setWordWrap(true);
  showAsSecondary(*label);
  return label;
}

}  // namespace

// The parameter is moved into services_ first, so the two storages and the body must read
// services_, not services. That relies on services_ being declared before them in the class.
RecordingSettingsView::RecordingSettingsView(RecordingSettingsServices services, QWidget* parent)
    : QWidget(parent),
      services_(std::move(services)),
      directoryBookmark_(SettingsKeys().recordingExportDirectoryBookmark, services_.recordings.settings),
      enableBeta_(SettingsKeys().enableBeta, services_.recordings.settings) {
  const int spacing = style()->pixelMetric(QStyle::PM_LayoutVerticalSpacing);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(kSideInset, spacing, kSideInset, spacing);
  setFixedWidth(kPaneWidth);

  notice_ = new QLabel(tr("Recording is only enabled in beta."), this);
  outer->addWidget(notice_, 0, Qt::AlignLeft);

  controls_ = new QWidget(this);
  auto* column = new QVBoxLayout(controls_);
  column->setContentsMargins(0, 0, 0, 0);

  auto* pickerRow = new QHBoxLayout;
  auto* label = new QLabel(tr("Export directory:"), controls_);
  label->setFixedWidth(kLabelWidth);
  label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  picker_ = new DirectoryPicker(controls_, services_.openPanel);
  label->setBuddy(picker_);
  reveal_ = new QToolButton(controls_);
  reveal_->setAutoRaise(true);
  // Requested at 36 and shown at 18, which leaves detail for a display scale of two.
  reveal_->setIcon(QIcon(StatusSymbols::icon("arrow.forward.circle.fill", kRevealIconSide * 2)));
  reveal_->setIconSize(QSize(kRevealIconSide, kRevealIconSide));
  reveal_->setToolTip(tr("Show in file manager"));
  reveal_->setAccessibleName(tr("Show in file manager"));
  pickerRow->addWidget(label);
  pickerRow->addWidget(picker_, 1);
  pickerRow->addWidget(reveal_);
  column->addLayout(pickerRow);

  auto* messageRow = new QHBoxLayout;
  messageRow->setSpacing(10);
  // Indents the message by the label's width, so it sits under the picker.
  messageRow->addSpacing(kLabelWidth);
  message_ = secondaryLabel({}, controls_);
  message_->hide();
  messageRow->addWidget(message_, 1);
  column->addLayout(messageRow);

  auto* footnoteRow = new QHBoxLayout;
  footnoteRow->setSpacing(10);
  footnoteRow->addSpacing(kLabelWidth);
  auto* footnote = secondaryLabel(tr("Recordings made with Rimlo are stored here. Quickly store or share by dragging "
                                     "and dropping the miniature preview."),
                                  controls_);
  QFont small = footnote->font();
  // Scales the inherited size instead of fixing one: a 13 point font becomes 10 points.
  small.setPointSizeF(small.pointSizeF() * 10.0 / 13.0);
  footnote->setFont(small);
  footnoteRow->addWidget(footnote, 1);
  column->addLayout(footnoteRow);
  outer->addWidget(controls_);
  outer->addStretch(1);

  watcher_ = new QFileSystemWatcher(this);
  connect(watcher_, &QFileSystemWatcher::directoryChanged, this, [this] {
    if (betaEnabled()) resolveDefaultDirectory();
  });

  // The first value stores nothing, and a resolver that fails leaves the pane without a folder.
  try {
    selection_ = RecordingDirectory::resolve(services_.recordings).url;
    setMessage(unavailableText(*selection_));
  } catch (const std::exception&) {
    selection_.reset();
  }
  picker_->setSelection(selection_);
  reveal_->setEnabled(selection_.has_value());
  watchChosenFolder();

  // Connected after the first setSelection(), so filling in the starting folder cannot be taken
  // for a pick and stored.
  connect(picker_, &DirectoryPicker::selectionChanged, this,
          [this](const std::filesystem::path& folder) { select(folder, true); });
  connect(reveal_, &QToolButton::clicked, this, [this] {
    if (selection_) services_.desktop.openUrl(QUrl::fromLocalFile(QString::fromStdString(selection_->string())));
  });
  // A refusal belongs to the bookmark that was stored when it happened, so it is dropped before
  // the new value is resolved.
  directoryBookmark_.onChange(this, [this] {
    if (!betaEnabled()) return;
    refusal_.reset();
    resolveDefaultDirectory();
  });
  enableBeta_.onChange(this, [this] { followBeta(); });
  followBeta();
}

RecordingSettingsView::~RecordingSettingsView() = default;

bool RecordingSettingsView::betaEnabled() const {
  return enableBeta_.value();
}

void RecordingSettingsView::followBeta() {
  const bool on = betaEnabled();
  notice_->setVisible(!on);
  controls_->setVisible(on);
}

void RecordingSettingsView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A disk may have gone or come back while the pane was hidden.
  if (betaEnabled()) resolveDefaultDirectory();
}

// The chosen folder's state decides whether the answer may be stored. If the bookmark points to an
// unplugged /mnt/usb/Clips and the resolver answers /home/ann/Videos, there is a message and
// nothing is written. When resolving throws, the selection and message stay as they were, and the
// watch is still renewed.
void RecordingSettingsView::resolveDefaultDirectory() {
  try {
    const auto folder = RecordingDirectory::resolve(services_.recordings).url;
    const auto unavailable = unavailableText(folder);
    // An unavailable chosen folder takes precedence over an earlier refusal; with neither, the
    // line is hidden.
    setMessage(unavailable ? unavailable : refusal_);
    // Storing the fallback's bookmark would lose the chosen folder for good; shown only.
    select(folder, !unavailable);
  } catch (const std::exception& error) {
    logger().error("Failed to resolve default recording directory: %{public}@", std::string(error.what()));
    Diagnostics::captureError(error);
  }
  watchChosenFolder();
}

// The bookmark is made before the setting is touched, so a failure here has nothing to undo in the
// store.
void RecordingSettingsView::storeDirectoryBookmark(const std::optional<std::filesystem::path>& folder) {
  const std::string shown = folder ? folder->string() : "nil";
  logger().info("Updating prefered recording directory bookmark to URL: %s", shown);
  std::optional<Bytes> bookmark;
  if (folder) {
    try {
      bookmark = FolderBookmark::make(*folder, services_.recordings.writable);
    } catch (const std::exception& error) {
      logger().error("Failed to create bookmark for user selected recording directory: %{public}@",
                     std::string(error.what()));
      Diagnostics::captureError(error);
      // Showing the refused folder would claim exports go where they cannot.
      refusal_ = userText(error);
      returnToFolderInUse();
      // refusal_ is kept as well as shown, so a later resolve, such as on the next show event,
      // puts the same text back.
      setMessage(refusal_);
      return;
    }
  }
  // Cleared before the write, so a resolve started by the change notification does not find the
  // old refusal.
  refusal_.reset();
  directoryBookmark_.setValue(bookmark);
  logger().notice("Updated prefered recording directory bookmark to URL: %s", shown);
}

// An unchanged folder ends here, apart from correcting a picker that shows something else. This
// also stops the loop in which a stored bookmark notifies, resolves and selects the same folder
// again.
void RecordingSettingsView::select(const std::optional<std::filesystem::path>& folder, bool storeBookmark) {
  if (folder == selection_) {
    if (picker_->selection() != folder) picker_->setSelection(folder);
    return;
  }
  // Set before the picker is, so that a selection signal coming back from it would meet the
  // equality test above.
  selection_ = folder;
  picker_->setSelection(folder);
  reveal_->setEnabled(folder.has_value());
  // Must stay the last step: a refused folder re-enters select() through returnToFolderInUse().
  // Going from /a to a refused /b sets /b, then the inner call restores /a, and nothing after it
  // may overwrite that.
  if (storeBookmark && betaEnabled()) storeDirectoryBookmark(folder);
}

// Passes false so that undoing a refused pick cannot start another store, which could fail in
// turn. If nothing resolves, the picker is emptied and the reveal button disabled.
void RecordingSettingsView::returnToFolderInUse() {
  try {
    select(RecordingDirectory::resolve(services_.recordings).url, false);
  } catch (const std::exception&) {
    select(std::nullopt, false);
  }
}

// Gives text when a bookmark is stored but its folder has a problem or cannot be found. Without a
// bookmark the folder in use is no fallback, so there is nothing to report. Errors other than
// FolderBookmarkError pass to the caller.
std::optional<QString> RecordingSettingsView::unavailableText(const std::filesystem::path& inUse) const {
  const auto data = directoryBookmark_.value();
  if (!data) return std::nullopt;
  // For /home/ann/Videos/Rimlo this reads: recordings go to “Rimlo” in Videos.
  const QString fallback = tr("recordings go to %1 in %2")
                               .arg(quotedName(inUse), QString::fromStdString(inUse.parent_path().filename().string()));
  try {
    const auto resolved = FolderBookmark::resolve(*data, services_.recordings.writable);
    if (resolved.problem == FolderBookmark::Problem::none) return std::nullopt;
    // Both texts go in through one arg() call, so a "%2" inside a folder's name is not taken for a
    // placeholder.
    return tr("%1 is not available; %2 until it is back.").arg(quotedName(resolved.folder), fallback);
  } catch (const FolderBookmarkError&) {
    return tr("The chosen folder can\u2019t be found again; %1.").arg(fallback);
  }
}

void RecordingSettingsView::setMessage(const std::optional<QString>& text) {
  message_->setText(text.value_or(QString()));
  message_->setVisible(text.has_value());
}

// Watches the folder of the stored bookmark, not selection_, which may be a fallback. The list is
// rebuilt on each call because QFileSystemWatcher drops a directory once it is removed, so one
// that came back has to be added again.
void RecordingSettingsView::watchChosenFolder() {
  // Qt logs a warning when removePaths() or addPaths() gets an empty list, hence the checks here
  // and below.
  if (!watcher_->directories().isEmpty()) watcher_->removePaths(watcher_->directories());
  const auto data = directoryBookmark_.value();
  if (!data) return;
  try {
    const auto folder = FolderBookmark::resolve(*data, services_.recordings.writable).folder;
    // The folder tells of its own removal; its parent of its coming back.
    QStringList paths;
    for (const auto& path : {folder, folder.parent_path()}) {
      std::error_code error;
      // The error_code overload reports a missing or unreadable path as false instead of throwing.
      // With /mnt/usb/Clips gone but /mnt/usb present, just the parent is watched.
      if (std::filesystem::is_directory(path, error)) paths << QString::fromStdString(path.string());
    }
    if (!paths.isEmpty()) watcher_->addPaths(paths);
  } catch (const FolderBookmarkError&) {
  }
}

// The pane has no Qt parent yet, so the returned pointer is its owner.
std::unique_ptr<QWidget> makeRecordingSettingsPane(RecordingSettingsServices services) {
  return std::make_unique<RecordingSettingsView>(std::move(services));
}

}  // namespace rimlo

#pragma once
#include <QWidget>
#include <filesystem>
#include <memory>
#include <optional>

#include "Rimlo/projects/RecordingDirectory.h"
#include "Rimlo/settings/recording/DirectoryPicker.h"
#include "foundation/Bytes.h"
#include "typed-settings/AppStorage.h"

class QFileSystemWatcher;
class QLabel;
class QToolButton;

namespace rimlo {

class DesktopServices;

// The Recording pane as the settings window registers it (only while beta features are on).
inline constexpr const char* kRecordingSettingsPaneIdentifier = "recording";
inline constexpr const char* kRecordingSettingsPaneTitle = "Recording";
inline constexpr const char* kRecordingSettingsPaneSymbol = "record.circle";  // a StatusSymbols name

// What the pane is made with; each outlives the pane.
struct RecordingSettingsServices {
  // The store (enableBeta and the folder's bookmark), the Videos folder and the writability probe.
  RecordingDirectory::Environment recordings;
  DesktopServices& desktop;  // opens the folder in the file manager
  DirectoryPicker::OpenPanel openPanel = beginOpenPanel;
};

// The settings pane that chooses the folder recordings are exported into. It always shows the folder
// the exports really use (RecordingDirectory::resolve()); when that is not the folder chosen (gone,
// not a folder, not writable, its bookmark unreadable), or a picked folder cannot be kept, a line
// under the picker says so. With enableBeta off it shows only a notice and follows no change.
// Log lines go to "Rimlo/RecordSettingsView". Main thread only.
class RecordingSettingsView : public QWidget {
  Q_OBJECT

 public:
  explicit RecordingSettingsView(RecordingSettingsServices services, QWidget* parent = nullptr);
  ~RecordingSettingsView() override;

  const std::optional<std::filesystem::path>& selectedDirectory() const { return selection_; }

  // Shows the folder the resolver gives. A folder the exports fall back to is shown with the message
  // line and stored nowhere, so the chosen folder's bookmark stays for when it is back; any other
  // new answer becomes the selection and its bookmark is stored.
  void resolveDefaultDirectory();
  // Stores the folder's bookmark, or removes the stored one for none. A folder that cannot be kept
  // leaves the setting as it was, shows why and puts the picker back on the folder in use.
  void storeDirectoryBookmark(const std::optional<std::filesystem::path>& folder);

  // For tests and the host: the parts shown.
  DirectoryPicker* picker() const { return picker_; }
  QToolButton* revealButton() const { return reveal_; }
  QLabel* messageLabel() const { return message_; }
  QLabel* betaNotice() const { return notice_; }
  QWidget* controls() const { return controls_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  bool betaEnabled() const;
  void followBeta();
  void select(const std::optional<std::filesystem::path>& folder, bool storeBookmark);
  void returnToFolderInUse();
  std::optional<QString> unavailableText(const std::filesystem::path& inUse) const;
  void setMessage(const std::optional<QString>& text);
  void watchChosenFolder();

  RecordingSettingsServices services_;
  AppStorage<std::optional<Bytes>> directoryBookmark_;
  AppStorage<bool> enableBeta_;
  std::optional<std::filesystem::path> selection_;
  // Why the last pick was refused; shown until a bookmark is stored or the stored one changes.
  std::optional<QString> refusal_;

  QLabel* notice_;
  QWidget* controls_;
  DirectoryPicker* picker_;
  QToolButton* reveal_;
  QLabel* message_;
  QFileSystemWatcher* watcher_;
};

// The pane, for the settings window's list of panes.
std::unique_ptr<QWidget> makeRecordingSettingsPane(RecordingSettingsServices services);

}  // namespace rimlo

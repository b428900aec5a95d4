#pragma once
#include <QComboBox>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "Rimlo/shell/OpenPanelGate.h"

namespace rimlo {

// A pop-up menu for choosing one folder: the chosen folder and each of its parents up to the root
// (each with the desktop's folder icon fitted into 17 × 17 and its last path component as name, "/"
// for the root), a divider and "Choose...", which opens a folder dialog. A local folder can also be
// dropped onto it. The chosen folder is the host's state: the host sets it with setSelection(),
// and the picker says selectionChanged() when the user picks another one; it never clears it. The
// menu is built afresh each time it opens, nothing cached. Main thread only.
class DirectoryPicker : public QComboBox {
  Q_OBJECT

 public:
  // The menu's current choice.
  struct Mode {
    enum class Kind { directory, choose, empty };
    Kind kind = Kind::empty;
    std::filesystem::path url;  // for directory only

    static Mode directory(std::filesystem::path url) { return {Kind::directory, std::move(url)}; }
    static Mode choose() { return {Kind::choose, {}}; }
    static Mode empty() { return {}; }
    friend bool operator==(const Mode&, const Mode&) = default;
  };

  // How the picker opens its dialog; beginOpenPanel() in the program, a fake in tests.
  using OpenPanel = std::function<void(const OpenPanelOptions&, std::function<void(const OpenPanelResult&)>)>;

  explicit DirectoryPicker(QWidget* parent = nullptr, OpenPanel openPanel = beginOpenPanel);

  const std::optional<std::filesystem::path>& selection() const { return selection_; }
  // The host's folder; the menu and mode follow it. Emits nothing.
  void setSelection(std::optional<std::filesystem::path> selection);
  const Mode& mode() const { return mode_; }

  // `folder` and each of its parents, the folder first and the root last; none for an empty path.
  static std::vector<std::filesystem::path> parentDirectories(const std::filesystem::path& folder);

  // Opens the non-modal folder dialog at the selection. NSOpenPanelAllowed is true only while the
  // dialog is begun. Only an accepted dialog with a folder changes the selection; any other
  // answer puts the mode back to the selection, so "Choose..." opens a dialog again.
  void chooseDirectory();

  // Builds the menu from the selection, icons included; called each time the menu opens.
  void rebuildMenu();

  // Whether a drop of `urls` would choose a folder: the first local one that is a folder.
  static std::optional<std::filesystem::path> droppedFolder(const QList<QUrl>& urls);

  void showPopup() override;

 signals:
  // The user picked `folder` (from the menu, the dialog or a drop), another than the selection.
  void selectionChanged(const std::filesystem::path& folder);

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void choose(const std::filesystem::path& folder);
  void resync();
  void showMode();
  void entryActivated(int index);

  OpenPanel openPanel_;
  std::optional<std::filesystem::path> selection_;
  Mode mode_;
  std::vector<Mode> entries_;  // the mode of each menu row, the divider's row included (empty)
  bool showing_ = false;       // true while the picker itself sets the current row
};

}  // namespace rimlo

#pragma once
#include <QString>
#include <QStringList>
#include <filesystem>
#include <functional>
#include <vector>

class QWidget;

namespace rimlo {

// Whether beginOpenPanel() may show a dialog. False at first; the folder picker of the settings
// sets it true just before its beginOpenPanel() call and false right after it returns, so it is
// true only for that call. Main thread only.
extern bool NSOpenPanelAllowed;

// What an open dialog asks for.
struct OpenPanelOptions {
  QString title;
  std::filesystem::path directory;  // where it opens; empty: the dialog's own choice
  bool canChooseFiles = true;
  bool canChooseDirectories = false;  // with canChooseFiles false: a folder picker
  bool allowsMultipleSelection = false;
  QStringList nameFilters;    // such as "Movies (*.mov)"; empty: every file
  QWidget* parent = nullptr;  // the window it stands over; none: a window of its own
};

// How the user answered, as the dialog says it: cancel is 0, OK 1.
enum class OpenPanelResponse { cancel = 0, ok = 1 };

struct OpenPanelResult {
  OpenPanelResponse response = OpenPanelResponse::cancel;
  std::vector<std::filesystem::path> urls;  // the chosen files or folders; empty unless ok
};

// The one way the program opens a file or folder dialog. While NSOpenPanelAllowed is false, it shows
// nothing and calls `completion` with cancel before it returns. Otherwise it shows a modeless dialog
// (the call returns at once) and passes the user's answer to `completion` unchanged,
// also when the flag has gone back to false meanwhile; a dialog closed by its parent's going
// answers cancel. `completion` runs once, on the main thread. Main thread only.
void beginOpenPanel(const OpenPanelOptions& options, std::function<void(const OpenPanelResult&)> completion);

}  // namespace rimlo

#include "Rimlo/settings/recording/DirectoryPicker.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QMimeData>
#include <QPointer>

#include "Rimlo/interface/ImageResizing.h"

namespace rimlo {

namespace {

constexpr int kIconSide = 17;

// The folder as the menu names it: lexically normal, without a trailing separator (but "/").
std::filesystem::path plainFolder(const std::filesystem::path& folder) {
  auto normal = folder.lexically_normal();
  if (normal.has_relative_path() && normal.filename().empty()) normal = normal.parent_path();
  return normal;
}

QString qtPath(const std::filesystem::path& path) {
  return QString::fromStdString(path.string());
}

QIcon folderIcon(const QFileIconProvider& provider, const std::filesystem::path& folder) {
  const QIcon icon = provider.icon(QFileInfo(qtPath(folder)));
  const QPixmap pixmap = icon.pixmap(QSize(kIconSide * 2, kIconSide * 2));
  if (auto fitted = resizedToFit(pixmap.toImage(), QSizeF(kIconSide, kIconSide)))
    return QIcon(QPixmap::fromImage(*fitted));
  return icon;
}

QString displayName(const std::filesystem::path& folder) {
  const auto name = folder.filename();
  return name.empty() ? qtPath(folder.root_path().empty() ? folder : folder.root_path()) : qtPath(name);
}

// Puts NSOpenPanelAllowed back when the begin call returns, also by an exception.
struct PanelAllowance {
  PanelAllowance() { NSOpenPanelAllowed = true; }
  ~PanelAllowance() { NSOpenPanelAllowed = false; }
  PanelAllowance(const PanelAllowance&) = delete;
  PanelAllowance& operator=(const PanelAllowance&) = delete;
};

}  // namespace

DirectoryPicker::DirectoryPicker(QWidget* parent, OpenPanel openPanel)
    : QComboBox(parent), openPanel_(std::move(openPanel)) {
  setAcceptDrops(true);
  setIconSize(QSize(kIconSide, kIconSide));
  setSizeAdjustPolicy(QComboBox::AdjustToContents);
  connect(this, &QComboBox::activated, this, &DirectoryPicker::entryActivated);
  rebuildMenu();
}

void DirectoryPicker::setSelection(std::optional<std::filesystem::path> selection) {
  if (selection) selection = plainFolder(*selection);
  selection_ = std::move(selection);
  mode_ = selection_ ? Mode::directory(*selection_) : Mode::empty();
  rebuildMenu();
}

std::vector<std::filesystem::path> DirectoryPicker::parentDirectories(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> components;
  for (const auto& component : folder) {
    if (!component.empty()) components.push_back(component);
  }
  std::vector<std::filesystem::path> folders;
  while (!components.empty()) {
    std::filesystem::path joined;
    for (const auto& component : components) joined /= component;
    folders.push_back(std::move(joined));
    components.pop_back();
  }
  return folders;
}

void DirectoryPicker::rebuildMenu() {
  showing_ = true;
  clear();
  entries_.clear();
  if (!selection_) {
    addItem(tr("No selection"));
    entries_.push_back(Mode::empty());
  } else {
    const QFileIconProvider provider;
    for (const auto& folder : parentDirectories(*selection_)) {
      addItem(folderIcon(provider, folder), displayName(folder), qtPath(folder));
      entries_.push_back(Mode::directory(folder));
    }
  }
  insertSeparator(count());
  entries_.push_back(Mode::empty());
  addItem(tr("Choose..."));
  entries_.push_back(Mode::choose());
  showing_ = false;
  showMode();
}

void DirectoryPicker::showMode() {
  int row = -1;
  for (int index = 0; index < count(); ++index) {
    if (itemData(index, Qt::AccessibleDescriptionRole).toString() == QLatin1String("separator")) continue;
    if (entries_[static_cast<std::size_t>(index)] == mode_) {
      row = index;
      break;
    }
  }
  showing_ = true;
  setCurrentIndex(row);
  showing_ = false;
}

void DirectoryPicker::entryActivated(int index) {
  if (showing_ || index < 0 || static_cast<std::size_t>(index) >= entries_.size()) return;
  const Mode picked = entries_[static_cast<std::size_t>(index)];
  switch (picked.kind) {
    case Mode::Kind::directory:
      choose(picked.url);
      break;
    case Mode::Kind::choose:
      mode_ = picked;
      showMode();
      chooseDirectory();
      break;
    case Mode::Kind::empty:
      showMode();
      break;
  }
}

void DirectoryPicker::choose(const std::filesystem::path& folder) {
  const auto chosen = plainFolder(folder);
  mode_ = Mode::directory(chosen);
  if (selection_ == chosen) {
    showMode();
    return;
  }
  selection_ = chosen;
  rebuildMenu();
  emit selectionChanged(chosen);
}

void DirectoryPicker::resync() {
  mode_ = selection_ ? Mode::directory(*selection_) : Mode::empty();
  showMode();
}

void DirectoryPicker::chooseDirectory() {
  OpenPanelOptions options;
  options.allowsMultipleSelection = false;
  options.canChooseDirectories = true;
  options.canChooseFiles = false;
  if (selection_) options.directory = *selection_;
  QPointer<DirectoryPicker> self(this);
  auto completion = [self](const OpenPanelResult& result) {
    if (!self) return;
    if (result.response == OpenPanelResponse::ok && !result.urls.empty() && !result.urls.front().empty()) {
      self->choose(result.urls.front());
    } else {
      // A cancelled or empty answer must not leave "Choose..." as the value: picking it again
      // would then be no change and open nothing.
      self->resync();
    }
  };
  const PanelAllowance allowance;
  openPanel_(options, std::move(completion));
}

std::optional<std::filesystem::path> DirectoryPicker::droppedFolder(const QList<QUrl>& urls) {
  for (const QUrl& url : urls) {
    if (!url.isLocalFile()) continue;
    // File managers drop folders without a trailing slash, so the disk says what it is.
    const QFileInfo info(url.toLocalFile());
    if (info.isDir()) return plainFolder(info.absoluteFilePath().toStdString());
  }
  return std::nullopt;
}

void DirectoryPicker::showPopup() {
  rebuildMenu();
  QComboBox::showPopup();
}

void DirectoryPicker::dragEnterEvent(QDragEnterEvent* event) {
  if (event->mimeData()->hasUrls() && droppedFolder(event->mimeData()->urls())) {
    event->acceptProposedAction();
  } else {
    event->ignore();
  }
}

void DirectoryPicker::dragMoveEvent(QDragMoveEvent* event) {
  if (event->mimeData()->hasUrls() && droppedFolder(event->mimeData()->urls())) {
    event->acceptProposedAction();
  } else {
    event->ignore();
  }
}

void DirectoryPicker::dropEvent(QDropEvent* event) {
  const auto folder = event->mimeData()->hasUrls() ? droppedFolder(event->mimeData()->urls()) : std::nullopt;
  if (!folder) {
    event->ignore();
    return;
  }
  choose(*folder);
  event->acceptProposedAction();
}

}  // namespace rimlo

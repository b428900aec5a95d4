#pragma once
#include <QDBusConnection>

#include "Rimlo/shell/DesktopServices.h"

namespace rimlo {

// The desktop's own services: QMessageBox for alerts, QDesktopServices for links (a "mailto:" link
// starts a new mail), the file manager's org.freedesktop.FileManager1.ShowItems on `bus` for
// revealing a file, and the file's folder opened as a link when no file manager answers there.
// Main thread only.
class QtDesktopServices final : public DesktopServices {
 public:
  explicit QtDesktopServices(QDBusConnection bus = QDBusConnection::sessionBus());

  std::size_t runAlert(const Alert& alert) override;
  void openUrl(const QUrl& url) override;
  // Asks the file manager without waiting for its answer; a failed call opens the folder instead.
  void revealFile(const std::filesystem::path& file) override;
  // GNOME's settings program on its "camera" panel, started with an argument list (never a shell).
  bool hasCameraPrivacySettings() const override;
  void openCameraPrivacySettings() override;

 private:
  QDBusConnection bus_;
};

}  // namespace rimlo

#pragma once
#include <QPointer>
#include <QPropertyAnimation>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "VidlaneRimlo/catalog/DeviceModel.h"
#include "VidlaneRimlo/liveview/ExternalDeviceCaptureStatus.h"
#include "VidlaneRimlo/liveview/ExternalDeviceViewError.h"

class QLabel;
class QVBoxLayout;

namespace rimlo {

// The layer over a live device's screen that says what is going on: nothing while the picture is
// live, else a progress indicator, "No signal", the locked or disconnected symbol and text, or the
// error content. White on the frosted picture. Main thread only.
class ExternalDeviceStatusOverlay : public QWidget {
  Q_OBJECT
 public:
  // The host's hint (shown with "No signal", laid out hidden while connecting or waiting) and the
  // host's view for an error; either may be empty. Each content built calls them anew; the overlay
  // owns what they return.
  using HintFactory = std::function<QWidget*()>;
  using ErrorViewFactory = std::function<QWidget*(const ExternalDeviceViewError&)>;

  ExternalDeviceStatusOverlay(DeviceModel model, HintFactory notWorkingHint, ErrorViewFactory errorViewContent,
                              QWidget* parent = nullptr);

  // Shows the content of `status` (rebuilt only when the status or the error changes).
  void showStatus(ExternalDeviceCaptureStatus status);
  // Shows the error content instead of any status until showStatus() is called again.
  void showError(const ExternalDeviceViewError& error);

  // What is on the overlay, for tests and accessibility: its texts and symbol names, top to bottom.
  QStringList texts() const;
  std::vector<std::string> symbolNames() const;
  // The hint of the current content, or null; laid out even while hidden.
  QWidget* hint() const { return hint_; }
  // The fade of the disconnected content, while there is one.
  QPropertyAnimation* fadeAnimation() const { return fade_; }

 private:
  void clear();
  QWidget* addStack(QVBoxLayout* parent, int spacing);
  QLabel* addText(QVBoxLayout* layout, const QString& text, int pixelSize, bool secondary = false);
  void addSymbol(QVBoxLayout* layout, const std::string& symbolName, int pixels);
  void addHint(QVBoxLayout* layout, bool visible);
  void buildProgress(const QString& label);
  void buildNoSignal();
  void buildLocked();
  void buildDisconnected();

  const DeviceModel model_;
  HintFactory notWorkingHint_;
  ErrorViewFactory errorViewContent_;
  QVBoxLayout* layout_;
  QWidget* content_ = nullptr;
  QPointer<QWidget> hint_;
  QPointer<QPropertyAnimation> fade_;
  std::optional<ExternalDeviceCaptureStatus> shownStatus_;
  bool showsError_ = false;
};

}  // namespace rimlo

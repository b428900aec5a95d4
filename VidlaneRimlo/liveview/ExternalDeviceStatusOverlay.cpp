#include "VidlaneRimlo/liveview/ExternalDeviceStatusOverlay.h"

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QVBoxLayout>

#include "VidlaneRimlo/liveview/StatusSymbols.h"

namespace rimlo {

namespace {
constexpr int kTitlePixels = 22;
constexpr int kBodyPixels = 13;
constexpr int kSymbolPixels = 44;
constexpr int kSpacing = 10;
const char* const kSymbolProperty = "rimloSymbolName";
}  // namespace

ExternalDeviceStatusOverlay::ExternalDeviceStatusOverlay(DeviceModel model, HintFactory notWorkingHint,
                                                         ErrorViewFactory errorViewContent, QWidget* parent)
    : QWidget(parent),
      model_(std::move(model)),
      notWorkingHint_(std::move(notWorkingHint)),
      errorViewContent_(std::move(errorViewContent)),
      layout_(new QVBoxLayout(this)) {
  layout_->setContentsMargins(12, 12, 12, 12);
  layout_->setAlignment(Qt::AlignCenter);
  QPalette palette = this->palette();
  palette.setColor(QPalette::WindowText, Qt::white);
  palette.setColor(QPalette::Text, Qt::white);
  setPalette(palette);
}

void ExternalDeviceStatusOverlay::showStatus(ExternalDeviceCaptureStatus status) {
  if (!showsError_ && shownStatus_ == status) return;
  clear();
  showsError_ = false;
  shownStatus_ = status;
  switch (status) {
    case ExternalDeviceCaptureStatus::available:
      break;  // the live picture speaks for itself
    case ExternalDeviceCaptureStatus::connecting:
      buildProgress(QStringLiteral("Connecting..."));
      break;
    case ExternalDeviceCaptureStatus::waitingUnlockedShort:
      buildProgress(QStringLiteral("Waiting to be unlocked..."));
      break;
    case ExternalDeviceCaptureStatus::waitingUnlockedLong:
      buildNoSignal();
      break;
    case ExternalDeviceCaptureStatus::deviceLocked:
      buildLocked();
      break;
    case ExternalDeviceCaptureStatus::disconnected:
      buildDisconnected();
      break;
  }
}

void ExternalDeviceStatusOverlay::showError(const ExternalDeviceViewError& error) {
  clear();
  showsError_ = true;
  shownStatus_.reset();
  auto* stack = new QVBoxLayout(content_);
  stack->setSpacing(kSpacing);
  addSymbol(stack, StatusSymbols::crossedOutDeviceSymbolName(model_), kSymbolPixels);
  if (errorViewContent_) {
    if (QWidget* view = errorViewContent_(error)) stack->addWidget(view, 0, Qt::AlignHCenter);
  }
}

void ExternalDeviceStatusOverlay::clear() {
  if (content_) {
    content_->hide();
    content_->deleteLater();
    layout_->removeWidget(content_);
  }
  hint_ = nullptr;
  fade_ = nullptr;
  content_ = new QWidget(this);
  layout_->addWidget(content_, 0, Qt::AlignCenter);
}

QLabel* ExternalDeviceStatusOverlay::addText(QVBoxLayout* layout, const QString& text, int pixelSize, bool secondary) {
  auto* label = new QLabel(text);
  QFont font = label->font();
  font.setPixelSize(pixelSize);
  font.setBold(pixelSize == kTitlePixels);
  label->setFont(font);
  label->setAlignment(Qt::AlignCenter);
  label->setWordWrap(true);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, secondary ? QColor(255, 255, 255, 150) : QColor(Qt::white));
  label->setPalette(palette);
  layout->addWidget(label, 0, Qt::AlignHCenter);
  return label;
}

void ExternalDeviceStatusOverlay::addSymbol(QVBoxLayout* layout, const std::string& symbolName, int pixels) {
  auto* label = new QLabel;
  label->setProperty(kSymbolProperty, QString::fromStdString(symbolName));
  const qreal ratio = devicePixelRatioF();
  QPixmap pixmap = StatusSymbols::icon(symbolName, static_cast<int>(pixels * ratio));
  pixmap.setDevicePixelRatio(ratio);
  label->setPixmap(pixmap);
  label->setFixedSize(pixels, pixels);
  layout->addWidget(label, 0, Qt::AlignHCenter);
}

void ExternalDeviceStatusOverlay::addHint(QVBoxLayout* layout, bool visible) {
  if (!notWorkingHint_) return;
  QWidget* hint = notWorkingHint_();
  if (!hint) return;
  // Laid out while hidden, so the layout does not jump when "No signal" shows it.
  QSizePolicy policy = hint->sizePolicy();
  policy.setRetainSizeWhenHidden(true);
  hint->setSizePolicy(policy);
  layout->addWidget(hint, 0, Qt::AlignHCenter);
  hint->setVisible(visible);
  hint_ = hint;
}

void ExternalDeviceStatusOverlay::buildProgress(const QString& label) {
  auto* stack = new QVBoxLayout(content_);
  stack->setSpacing(kSpacing);
  auto* progress = new QProgressBar;
  progress->setRange(0, 0);  // indeterminate
  progress->setTextVisible(false);
  progress->setFixedWidth(120);
  stack->addWidget(progress, 0, Qt::AlignHCenter);
  addText(stack, label, kTitlePixels);
  addHint(stack, false);
}

void ExternalDeviceStatusOverlay::buildNoSignal() {
  auto* stack = new QVBoxLayout(content_);
  stack->setSpacing(kSpacing);
  addSymbol(stack, StatusSymbols::crossedOutDeviceSymbolName(model_), kSymbolPixels);
  addText(stack, QStringLiteral("No signal"), kTitlePixels);
  addHint(stack, true);
}

void ExternalDeviceStatusOverlay::buildLocked() {
  auto* stack = new QVBoxLayout(content_);
  stack->setSpacing(kSpacing);
  if (model_.family() == DeviceFamily::appleTV) {
    addSymbol(stack, "moon.stars.fill", kSymbolPixels);
    addText(stack, QStringLiteral("Apple TV unavailable"), kTitlePixels);
    addText(stack, QStringLiteral("Make sure Apple TV is awake\nand not showing DRM content"), kBodyPixels, true);
  } else {
    addSymbol(stack, "lock.fill", kSymbolPixels);
    addText(stack, QString::fromStdString(familyWord(model_) + " locked"), kTitlePixels);
  }
}

void ExternalDeviceStatusOverlay::buildDisconnected() {
  auto* stack = new QVBoxLayout(content_);
  stack->setSpacing(kSpacing);
  addSymbol(stack, model_.systemImageName(), kSymbolPixels);
  addText(stack, QString::fromStdString(familyWord(model_) + " disconnected"), kTitlePixels);
  auto* effect = new QGraphicsOpacityEffect(content_);
  effect->setOpacity(0);
  content_->setGraphicsEffect(effect);
  auto* fade = new QPropertyAnimation(effect, "opacity", content_);
  fade->setDuration(300);
  fade->setStartValue(0.0);
  fade->setEndValue(1.0);
  fade->setEasingCurve(QEasingCurve::InQuad);
  fade->start(QAbstractAnimation::DeleteWhenStopped);
  fade_ = fade;
}

QStringList ExternalDeviceStatusOverlay::texts() const {
  QStringList result;
  if (!content_) return result;
  for (auto* label : content_->findChildren<QLabel*>()) {
    if (!label->text().isEmpty() && label->isVisibleTo(content_)) result << label->text();
  }
  return result;
}

std::vector<std::string> ExternalDeviceStatusOverlay::symbolNames() const {
  std::vector<std::string> result;
  if (!content_) return result;
  for (auto* label : content_->findChildren<QLabel*>()) {
    const QVariant name = label->property(kSymbolProperty);
    if (name.isValid()) result.push_back(name.toString().toStdString());
  }
  return result;
}

}  // namespace rimlo

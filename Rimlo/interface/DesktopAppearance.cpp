#include "Rimlo/interface/DesktopAppearance.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QEvent>
#include <QGuiApplication>
#include <QPalette>

namespace rimlo {
namespace {

constexpr const char* kPortalService = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettingsInterface = "org.freedesktop.portal.Settings";
constexpr const char* kAppearance = "org.freedesktop.appearance";
constexpr const char* kColorScheme = "color-scheme";

std::optional<DesktopAppearance::Scheme> schemeOf(const QVariant& value) {
  QVariant inner = value;
  // The portal's Read wraps the value in a variant once more than SettingChanged does.
  while (inner.canConvert<QDBusVariant>() && inner.userType() == qMetaTypeId<QDBusVariant>()) {
    inner = qvariant_cast<QDBusVariant>(inner).variant();
  }
  bool ok = false;
  const uint raw = inner.toUInt(&ok);
  if (!ok || raw > 2) return std::nullopt;
  return static_cast<DesktopAppearance::Scheme>(raw);
}

}  // namespace

DesktopAppearance::DesktopAppearance(bool followPortal, int portalTimeoutMs) {
  if (followPortal) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
      bus.connect(kPortalService, kPortalPath, kSettingsInterface, "SettingChanged", this,
                  SLOT(portalSettingChanged(QString, QString, QDBusVariant)));
      QDBusMessage read = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kSettingsInterface, "Read");
      read << QString(kAppearance) << QString(kColorScheme);
      const QDBusMessage answer = bus.call(read, QDBus::Block, portalTimeoutMs);
      if (answer.type() == QDBusMessage::ReplyMessage && !answer.arguments().isEmpty()) {
        scheme_ = schemeOf(answer.arguments().first());
      }
    }
  }
  lastLight_ = isLight();
  qGuiApp->installEventFilter(this);
}

bool DesktopAppearance::eventFilter(QObject* watched, QEvent* event) {
  if (watched == qGuiApp && event->type() == QEvent::ApplicationPaletteChange) announceIfChanged();
  return QObject::eventFilter(watched, event);
}

bool DesktopAppearance::isLight() const {
  if (scheme_ == Scheme::light) return true;
  if (scheme_ == Scheme::dark) return false;
  return QGuiApplication::palette().color(QPalette::Window).lightness() > 127;
}

void DesktopAppearance::setScheme(std::optional<Scheme> scheme) {
  scheme_ = scheme;
  announceIfChanged();
}

void DesktopAppearance::portalSettingChanged(const QString& space, const QString& key, const QDBusVariant& value) {
  if (space != kAppearance || key != kColorScheme) return;
  setScheme(schemeOf(value.variant()));
}

void DesktopAppearance::announceIfChanged() {
  const bool light = isLight();
  if (light == lastLight_) return;
  lastLight_ = light;
  emit changed();
}

}  // namespace rimlo

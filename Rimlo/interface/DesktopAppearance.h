#pragma once
#include <QObject>
#include <QString>
#include <optional>

class QDBusVariant;

namespace rimlo {

// Whether the desktop is light or dark. The desktop portal's "color-scheme" of the
// "org.freedesktop.appearance" settings says it where it answers (1 dark, 2 light) and announces
// each change; with no portal, no answer or "no preference" the application palette's window
// colour decides (light when its lightness is above the middle). Process-wide: the shell owns one.
// Main thread.
class DesktopAppearance : public QObject {
  Q_OBJECT
 public:
  enum class Scheme { noPreference = 0, dark = 1, light = 2 };

  // Asks the portal on the session bus once (at most `portalTimeoutMs`) and follows its changes when
  // `followPortal`; otherwise only the palette and setScheme() count (tests).
  explicit DesktopAppearance(bool followPortal, int portalTimeoutMs = 300);

  bool isLight() const;
  std::optional<Scheme> scheme() const { return scheme_; }
  // What the portal said (none: it did not answer); announces a change of isLight().
  void setScheme(std::optional<Scheme> scheme);

 signals:
  // isLight() changed.
  void changed();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private slots:
  void portalSettingChanged(const QString& space, const QString& key, const QDBusVariant& value);

 private:
  void announceIfChanged();

  std::optional<Scheme> scheme_;
  bool lastLight_ = false;
};

}  // namespace rimlo

#pragma once
#include <QObject>
#include <string>

#include "foundation/signals/Subscription.h"
#include "typed-settings/UserDefaults.h"

namespace rimlo {

// Emits changed() on the main thread after each write that changed one key of a store. Widgets
// connect to it to redraw a setting they show. The store must outlive the observer.
class SettingObserver : public QObject {
  Q_OBJECT

 public:
  SettingObserver(UserDefaults& defaults, std::string key, QObject* parent = nullptr);
  const std::string& key() const { return key_; }

 signals:
  void changed();

 private:
  std::string key_;
  Subscription subscription_;
};

}  // namespace rimlo

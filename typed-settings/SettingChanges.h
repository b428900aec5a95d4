#pragma once
#include <QObject>

#include "foundation/signals/Subscription.h"
#include "typed-settings/StorageKey.h"

namespace rimlo {

// The changes of one Boolean setting: changed() after each write that changed the key's entry,
// with the key's read at that moment (its initial value when the entry is gone). A missing entry
// therefore reads as the key's initial value, never as false. The store must outlive it. Main thread.
class BoolSettingChanges : public QObject {
  Q_OBJECT

 public:
  BoolSettingChanges(UserDefaults& defaults, StorageKey<bool> key, QObject* parent = nullptr);

  // The key's read now.
  bool value() const { return key_.read(defaults_); }
  const StorageKey<bool>& key() const { return key_; }

 signals:
  void changed(bool value);

 private:
  UserDefaults& defaults_;
  const StorageKey<bool> key_;
  Subscription subscription_;
};

// The changes of `key` in `defaults`, owned by `parent`.
BoolSettingChanges* settingChanges(UserDefaults& defaults, StorageKey<bool> key, QObject* parent);

}  // namespace rimlo

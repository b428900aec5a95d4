#include "Rimlo/interface/CompleteAction.h"

#include <QObject>

#include "foundation/logging/Logger.h"

namespace rimlo {
namespace {

const Logger& logger() {
  static const Logger instance = Logger::app("Rimlo/CompleteAction");
  return instance;
}

// Carries a host's action as a child of the host, so that it goes with the host.
class CompleteActionHolder final : public QObject {
 public:
  CompleteActionHolder(QObject* host, CompleteAction action) : QObject(host), action(std::move(action)) {}
  CompleteAction action;
};

CompleteActionHolder* holderOf(const QObject* object) {
  for (QObject* child : object->children()) {
    if (auto* holder = dynamic_cast<CompleteActionHolder*>(child)) return holder;
  }
  return nullptr;
}

}  // namespace

void setCompleteAction(QObject* host, CompleteAction action) {
  if (auto* holder = holderOf(host)) {
    holder->action = std::move(action);
    return;
  }
  new CompleteActionHolder(host, std::move(action));
}

CompleteAction completeAction(const QObject* view) {
  for (const QObject* object = view; object != nullptr; object = object->parent()) {
    if (auto* holder = holderOf(object); holder != nullptr && holder->action) return holder->action;
  }
  return [] { logger().error("Default CompleteAction completed, nothing was set in environment"); };
}

}  // namespace rimlo

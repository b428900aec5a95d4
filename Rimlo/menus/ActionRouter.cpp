#include "Rimlo/menus/ActionRouter.h"

#include <QApplication>
#include <QByteArray>
#include <QMetaMethod>
#include <algorithm>
#include <string>
#include <vector>

#include "foundation/logging/Logger.h"

namespace rimlo {
namespace {

const Logger& logger() {
  static const Logger instance = Logger::app("Rimlo/ActionRouter");
  return instance;
}

// "toggleMute:" names toggleMute(QObject*), "toggleMute" names toggleMute().
QByteArray slotSignature(std::string_view action) {
  const bool takesSender = !action.empty() && action.back() == ':';
  const std::string_view name = takesSender ? action.substr(0, action.find(':')) : action;
  QByteArray signature(name.data(), static_cast<qsizetype>(name.size()));
  signature += takesSender ? "(QObject*)" : "()";
  return signature;
}

int slotIndex(const QObject* object, std::string_view action) {
  if (object == nullptr || action.empty()) return -1;
  return object->metaObject()->indexOfMethod(slotSignature(action).constData());
}

}  // namespace

ActionRouter::ActionRouter() : ActionRouter([] { return QApplication::activeWindow(); }) {}

ActionRouter::ActionRouter(WindowSource activeWindow) : activeWindow_(std::move(activeWindow)) {}

bool ActionRouter::responds(const QObject* object, std::string_view action) {
  return slotIndex(object, action) >= 0;
}

bool ActionRouter::invoke(QObject* object, std::string_view action, QObject* sender) {
  const int index = slotIndex(object, action);
  if (index < 0) return false;
  const QMetaMethod method = object->metaObject()->method(index);
  if (method.parameterCount() == 1) return method.invoke(object, Qt::DirectConnection, Q_ARG(QObject*, sender));
  return method.invoke(object, Qt::DirectConnection);
}

QObject* ActionRouter::firstResponder(std::string_view action) const {
  QWidget* window = activeWindow_ ? activeWindow_() : nullptr;
  auto* responder = dynamic_cast<ActionResponder*>(window);
  QObject* object = window;
  // A chain that comes back on itself would otherwise never end.
  std::vector<const QObject*> visited;
  while (responder != nullptr && object != nullptr &&
         std::find(visited.begin(), visited.end(), object) == visited.end()) {
    if (responds(object, action)) return object;
    visited.push_back(object);
    object = responder->nextResponder();
    responder = dynamic_cast<ActionResponder*>(object);
    // The last object named may handle the action without naming a next one of its own.
    if (responder == nullptr && object != nullptr && responds(object, action)) return object;
  }
  // The application ends every chain, also when no window is active.
  if (application_ && responds(application_, action)) return application_.data();
  return nullptr;
}

bool ActionRouter::canHandle(std::string_view action) const {
  return firstResponder(action) != nullptr;
}

bool ActionRouter::send(std::string_view action, QObject* sender) const {
  QObject* responder = firstResponder(action);
  if (responder == nullptr) {
    logger().debug("No responder handles %{public}s", std::string(action));
    return false;
  }
  return invoke(responder, action, sender);
}

}  // namespace rimlo

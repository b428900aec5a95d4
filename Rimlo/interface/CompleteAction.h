#pragma once
#include <functional>

class QObject;

namespace rimlo {

// How a view deep inside a window tells whoever hosts it that its work is over, without the host
// handing a callback through every level in between: the host sets one on a widget it owns, and a
// view finds the nearest one by walking up its parents.
using CompleteAction = std::function<void()>;

// Sets `action` on `host` (replacing one set there before) for every view inside it. Main thread.
void setCompleteAction(QObject* host, CompleteAction action);

// The action of `view` or of its nearest parent that has one; without any, the default, which only
// logs that nothing was set. Main thread.
CompleteAction completeAction(const QObject* view);

}  // namespace rimlo

#include "platform/LoginItem.h"

namespace rimlo::platform {

const char* debugDescription(LoginItemStatus status) {
  switch (status) {
    case LoginItemStatus::notRegistered:
      return "notRegistered";
    case LoginItemStatus::enabled:
      return "enabled";
    case LoginItemStatus::requiresApproval:
      return "requiresApproval";
    case LoginItemStatus::notFound:
      return "notFound";
  }
  return "notRegistered";
}

}  // namespace rimlo::platform

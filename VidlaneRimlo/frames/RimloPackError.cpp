#include "VidlaneRimlo/frames/RimloPackError.h"

namespace rimlo {

RimloPackError::RimloPackError(Code code)
    : std::runtime_error(std::string("RimloPackError.") + name(code)), code_(code) {}

const char* RimloPackError::name(Code code) {
  switch (code) {
    case Code::decodeError:
      return "decodeError";
    case Code::hashNotFound:
      return "hashNotFound";
    case Code::dataNotFound:
      return "dataNotFound";
  }
  return "unknown";
}

}  // namespace rimlo

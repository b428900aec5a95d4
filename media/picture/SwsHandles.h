#pragma once
extern "C" {
#include <libswscale/swscale.h>
}

#include "foundation/handles/Owned.h"

namespace rimlo {

// A swscale context. sws_getCachedContext frees the context it is given when it makes another,
// so hand it `release()` and own what it returns.
using OwnedSwsContext = Owned<SwsContext, sws_freeContext>;

}  // namespace rimlo

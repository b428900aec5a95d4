#pragma once

namespace rimlo {

// How the sound of a composition's audio tracks is mixed. The runtime plays and exports the
// tracks as they are: no composition makes one, and an object made without one copies the sound
// unchanged. Kept so that the objects say so.
struct AudioMix {};

}  // namespace rimlo

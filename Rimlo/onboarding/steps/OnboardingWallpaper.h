#pragma once
#include "Rimlo/interface/ImageResources.h"

namespace rimlo {

// The background picture of every onboarding step's header. Our desktop takes the newest of the
// three pictures ("OnboardingWallpaperSonoma"), whatever the system's release. Any thread.
const ImageResource& onboardingWallpaper();

}  // namespace rimlo

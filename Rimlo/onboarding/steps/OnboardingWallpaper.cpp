/*
 * Hands out a reference to one fixed entry of ImageResources.
 */
#include "Rimlo/onboarding/steps/OnboardingWallpaper.h"

namespace rimlo {

const ImageResource& onboardingWallpaper() {
  return ImageResources::onboardingWallpaperSonoma;
}

}  // namespace rimlo

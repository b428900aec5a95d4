/*
 * Passes a step's sound calls straight on to the feedback generator it refers to.
 */
#include "Rimlo/onboarding/steps/StepServices.h"

#include "Rimlo/interface/FeedbackGenerator.h"

namespace rimlo {

void FeedbackSound::prepareToPlay() {
  feedback_.prepareToPlay();
}

void FeedbackSound::play() {
  feedback_.play();
}

}  // namespace rimlo

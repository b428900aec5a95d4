/*
 * Evaluates the spring in closed form and feeds it to Qt as an easing function from progress to
 * position.
 */
#include "Rimlo/onboarding/steps/OnboardingSpring.h"

#include <cmath>
#include <numbers>

namespace rimlo {

namespace {
constexpr double kResponseSeconds = 0.5;
constexpr double kOmega = 2 * std::numbers::pi / kResponseSeconds;
constexpr double kDurationSeconds = std::chrono::duration<double>(kOnboardingSpringDuration).count();

double scaledProgress(qreal progress) {
  // At 0.75 s ωt is 3π ≈ 9.42 and the raw position about 0.9992; dividing by it ends the curve at
  // 1.
  static const double end = onboardingSpringPosition(kDurationSeconds);
  return onboardingSpringPosition(progress * kDurationSeconds) / end;
}
}  // namespace

double onboardingSpringPosition(double seconds) {
  if (seconds <= 0) return 0;
  const double wt = kOmega * seconds;
  return 1 - (1 + wt) * std::exp(-wt);
}

QEasingCurve onboardingSpring() {
  QEasingCurve curve;
  curve.setCustomType(&scaledProgress);
  return curve;
}

}  // namespace rimlo

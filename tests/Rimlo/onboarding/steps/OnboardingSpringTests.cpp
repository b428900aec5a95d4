#include <gtest/gtest.h>

#include "Rimlo/onboarding/steps/OnboardingSpring.h"

namespace rimlo {
namespace {

// The critically damped spring of response 0.5 s, at points worked out by hand:
// x(t) = 1 − (1 + ωt)·e^(−ωt), ω = 4π per second.
TEST(OnboardingSpring, MovesAsTheCriticallyDampedSpringAndEndsAtExactlyOne) {
  EXPECT_EQ(onboardingSpringPosition(0), 0);
  EXPECT_NEAR(onboardingSpringPosition(0.1), 0.35771, 1e-4);
  EXPECT_NEAR(onboardingSpringPosition(0.5), 0.98640, 1e-4);
  EXPECT_GT(onboardingSpringPosition(0.75), 0.999);

  const QEasingCurve curve = onboardingSpring();
  EXPECT_EQ(curve.valueForProgress(0), 0);
  EXPECT_DOUBLE_EQ(curve.valueForProgress(1), 1);
  // 0.1 s of 0.75 s.
  EXPECT_NEAR(curve.valueForProgress(0.1 / 0.75), 0.35771 / onboardingSpringPosition(0.75), 1e-4);
  double previous = 0;
  for (int step = 1; step <= 100; ++step) {
    const double value = curve.valueForProgress(step / 100.0);
    EXPECT_GT(value, previous) << step;
    EXPECT_LE(value, 1.0) << "no overshoot";
    previous = value;
  }
}

}  // namespace
}  // namespace rimlo

#pragma once
#include <QEasingCurve>
#include <chrono>

namespace rimlo {

// The one spring of the onboarding animations: response 0.5 s, damping 1.0, no blend. Critically
// damped, it moves as x(t) = 1 − (1 + ωt)·e^(−ωt) with ω = 2π / 0.5 s and never overshoots.
//
// As an animation it runs for kOnboardingSpringDuration, by which the spring has covered 99.9 % of
// its way; the curve is scaled so that it ends at exactly 1.
inline constexpr std::chrono::milliseconds kOnboardingSpringDuration{750};

// x(t) of the free spring, `seconds` after its start (0 before it).
double onboardingSpringPosition(double seconds);
// The curve for a QVariantAnimation of kOnboardingSpringDuration: 0 at 0, 1 at 1, rising throughout.
QEasingCurve onboardingSpring();

}  // namespace rimlo

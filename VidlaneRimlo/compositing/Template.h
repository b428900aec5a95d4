#pragma once
#include <concepts>

#include "media/composition/VideoCompositor.h"
#include "media/core/MediaGeometry.h"

namespace rimlo {

// A look of composited recordings: the output size (`templateSize()`: the looks keep the size
// itself in a field named `size`), the class of its compositor (which a
// composition makes for each of its players, generators, outputs and exports) and how it prepares
// one, given the recording's natural video size. configure() is called once per compositor,
// before its first frame, and may throw TemplateError.
template <class T>
concept Template = std::derived_from<typename T::Compositor, VideoCompositor> &&
                   requires(const T& look, typename T::Compositor& compositor, MediaSize naturalSize) {
                     { look.templateSize() } -> std::convertible_to<MediaSize>;
                     look.configure(compositor, naturalSize);
                   };

}  // namespace rimlo

#pragma once
#include <string>

#include <QImage>
#include <QPainter>

#include "VidlaneRimlo/compositing/CompositingImageOperations.h"
#include "VidlaneRimlo/compositing/ScreenScaler.h"
#include "VidlaneRimlo/recording/ExternalDeviceRecordingCompositionInstruction.h"
#include "media/composition/CompositionRequest.h"

// The steps both frame compositors take for a frame.
namespace rimlo::compositing {

// Where a request stands in its instruction: elapsed / duration, 1 for an instruction of no
// length (whose progress would otherwise be no number, and every angle with it).
double progress(const CompositionRequest& request);

// The instruction's text, and for a tween the frame number and progress on lines of their own.
std::string debugText(const ExternalDeviceRecordingCompositionInstruction& instruction, double progress);

// Clears `output` to transparent black (a pooled buffer holds an earlier frame), then draws the
// background, when there is one, over the canvas's lower left corner.
void startFrame(QImage& output, const std::optional<QImage>& background);

// The screen scaled by `scaler` to what `screen` (a recipe of the source frame's size) takes on
// the output, as a recipe of the scaled picture with the rest of the transform. Empty when the
// frame cannot be converted.
std::optional<PictureRecipe> scaledScreen(ScreenScaler& scaler, const CompositionSourceFrame& source,
                                          const PictureRecipe& screen);

// `recipe` moved so that the centre of its extent lies on `center`.
PictureRecipe centeredOn(const PictureRecipe& recipe, double centerX, double centerY);

}  // namespace rimlo::compositing

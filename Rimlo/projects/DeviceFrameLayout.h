#pragma once
#include <optional>
#include <span>

#include <QImage>

#include "VidlaneRimlo/catalog/DeviceFinish.h"
#include "VidlaneRimlo/catalog/DeviceModel.h"
#include "VidlaneRimlo/compositing/RimloTemplate1.h"
#include "VidlaneRimlo/recording/ExternalDeviceRecording.h"

namespace rimlo {

// The frame template a recording is composited with: a picture whose longer side is `size`, with a
// border of `paddingScale` of the room the device needs to turn inside it, portrait, landscape or
// (when the recording turns between the two) square; the model's frame picture in `finish` when the
// frame pack has one, else the screen alone. `background` is passed through. Reads the frame pack;
// otherwise pure. Any thread.
RimloTemplate1 makeDeviceFrameLayout(const ExternalDeviceRecording& recording, DeviceFinish finish,
                                     std::optional<QImage> background, double size, double paddingScale);

// The same from what it reads of a recording: the model, the orientations of its ranges and the
// frame picture (sized in points, as DeviceRimlo::image() gives it), if any.
RimloTemplate1 makeDeviceFrameLayout(const DeviceModel& model,
                                     std::span<const ExternalDeviceRecording::DeviceOrientation> orientations,
                                     std::optional<QImage> frameImage, std::optional<QImage> background, double size,
                                     double paddingScale);

}  // namespace rimlo

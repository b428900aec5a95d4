#pragma once
#include <QImage>
#include <QWidget>
#include <cstdlib>
#include <memory>
#include <string>

#include "media/core/SampleBuffer.h"
#include "media/picture/ColorPicture.h"

namespace rimlo::test {

// Points the resource lookups at the build's resources (frame pack, icons) for the whole process.
void useBuiltResources();

// An NV12 picture of one flat colour given in Y'CbCr video range.
SampleBufferRef makeFlatVideo(int width, int height, std::uint8_t y, std::uint8_t cb, std::uint8_t cr,
                              MediaTime presentationTime = MediaTime::zero());

// The simulated phone's home screen (wallpaper, tiles, dock, clock, counter) as an NV12 picture.
SampleBufferRef makeScreenVideo(int width, int height, std::uint64_t frameNumber = 1234);

// Renders `widget` (shown or not) into an image at device pixel ratio 1.
QImage grabImage(QWidget& widget);

// The RGB picture of `area` of `image` (opaque pixels), for colour differences.
ColorPicture rgbPicture(const QImage& image, QRect area = {});

}  // namespace rimlo::test

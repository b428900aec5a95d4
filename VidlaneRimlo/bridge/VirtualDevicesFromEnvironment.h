#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VidlaneRimlo/catalog/DeviceModel.h"
#include "platform/virtual/VirtualDevices.h"

namespace rimlo {

// The colour code a device of `model` in `finish` reports as its casing colour: one the catalogue
// resolves back to that finish. Nothing for models without a reported colour (Apple TV, vision) or
// a finish no code of the model stands for.
std::optional<std::string> reportedEnclosureColor(const DeviceModel& model, DeviceFinish finish);

// The simulated device for one RIMLO_VIRTUAL_DEVICES entry, numbered `ordinal` (from 1): the
// model's marketing name, screen size in pixels (landscape for an Apple TV) and colour codes; the finish asked for when
// a colour code of the model stands for it, else (and with a log line) the model's first. Nothing (and a log line) for
// an identifier the catalogue does not know.
std::optional<platform::VirtualDeviceSpec> virtualDeviceSpec(const platform::VirtualDeviceRequest& request,
                                                             int ordinal);

// A simulated phone or tablet that reports no product type, so its record has no model and the
// user must name it: the screen size and chip of `like` (a catalogue model), named after neither,
// with an identifier of the chip-serial form real devices have ("00008120-" and sixteen hex digits,
// the chip's number first, then `ordinal`), so that matching narrows the candidates by chip. A model
// without a known chip gives the chip number 0.
platform::VirtualDeviceSpec virtualDeviceSpecWithoutModel(const DeviceModel& like, int ordinal);

// How a simulated device's screen reaches the capture: through the simulated capture sources, or
// over a simulated USB device that plays a real one's side of the USB screen-capture protocol.
enum class VirtualScreenPath { captureSource, usb };

// Adds the devices `text` asks for (the RIMLO_VIRTUAL_DEVICES syntax) to `registry`, plugged in and
// trusted. Over USB, each gets an identifier of a real device's form ("0000FA4E-" and sixteen
// digits), and Apple TVs, which have no USB side, are left out with a log line. Returns them in the
// order asked. Any thread.
std::vector<std::shared_ptr<platform::VirtualDevice>> addVirtualDevices(
    platform::VirtualDeviceRegistry& registry, const std::string& text,
    VirtualScreenPath path = VirtualScreenPath::captureSource);

}  // namespace rimlo

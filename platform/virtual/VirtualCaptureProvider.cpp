// The simulated devices as GStreamer capture devices: a device provider (made per registry, never
// registered with GStreamer) whose devices follow one VirtualDeviceRegistry, so the capture code
// reads them as it reads the system's own devices.
#include <gst/gst.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "foundation/signals/Subscription.h"
#include "media/core/GstHandles.h"
#include "media/core/MediaStartup.h"
#include "platform/virtual/VirtualCaptureElements.h"
#include "platform/virtual/VirtualDevices.h"

extern "C" {

typedef struct {
  GstDevice parent;
  gchar* deviceId;
  gboolean isVideo;
  rimlo::platform::VirtualDeviceRegistry* registry;  // outlives the device
} RimloVirtualCaptureDevice;

typedef struct {
  GstDeviceClass parent_class;
} RimloVirtualCaptureDeviceClass;

G_DEFINE_TYPE(RimloVirtualCaptureDevice, rimlo_virtual_capture_device, GST_TYPE_DEVICE)

typedef struct _RimloVirtualProviderState RimloVirtualProviderState;

typedef struct {
  GstDeviceProvider parent;
  RimloVirtualProviderState* state;
} RimloVirtualDeviceProvider;

typedef struct {
  GstDeviceProviderClass parent_class;
} RimloVirtualDeviceProviderClass;

G_DEFINE_TYPE(RimloVirtualDeviceProvider, rimlo_virtual_device_provider, GST_TYPE_DEVICE_PROVIDER)
}

struct _RimloVirtualProviderState {
  rimlo::platform::VirtualDeviceRegistry* registry = nullptr;  // set once when made; outlives the provider
  std::mutex mutex;
  bool started = false;                                           // guarded by mutex
  std::map<std::string, std::vector<rimlo::GstDeviceRef>> shown;  // guarded by mutex: identifier -> its two devices
  std::map<const rimlo::platform::VirtualDevice*, rimlo::Subscription> deviceSubscriptions;  // guarded by mutex
  rimlo::Subscription registrySubscription;
};

namespace rimlo::platform {
namespace {

bool isOffered(const VirtualDevice& device) {
  if (device.spec().screenOverUsb) return false;  // its capture device comes over the simulated USB bus
  return device.state().capturing && (device.screenReachable() || device.spec().isAppleTV);
}

// A new device of ours (its floating reference sunk), made by the provider of `registry`.
GstDeviceRef makeDevice(VirtualDeviceRegistry& registry, const VirtualDevice& device, bool isVideo) {
  const auto caps =
      GstCapsRef::adopt(isVideo ? gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "NV12", nullptr)
                                : gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "S16LE", "rate",
                                                      G_TYPE_INT, 48000, "channels", G_TYPE_INT, 2, nullptr));
  const OwnedGstStructure properties(gst_structure_new(
      "rimlo-virtual-device", kUniqueIDProperty, G_TYPE_STRING, device.identifier().c_str(), "rimlo.virtual",
      G_TYPE_BOOLEAN, TRUE, "device.product-type", G_TYPE_STRING, device.spec().productType.c_str(), nullptr));
  auto* result = static_cast<RimloVirtualCaptureDevice*>(g_object_new(
      rimlo_virtual_capture_device_get_type(), "display-name", device.spec().name.c_str(), "caps", caps.get(),
      "device-class", isVideo ? "Video/Source" : "Audio/Source", "properties", properties.get(), nullptr));
  result->deviceId = g_strdup(device.identifier().c_str());
  result->isVideo = isVideo;
  result->registry = &registry;
  return sinkFloating(GST_DEVICE(result));
}

// Brings the announced devices in line with the registry.
void refresh(GstDeviceProvider* provider) {
  auto* state = reinterpret_cast<RimloVirtualDeviceProvider*>(provider)->state;
  std::vector<GstDeviceRef> added, removed;
  {
    std::lock_guard lock(state->mutex);
    if (!state->started) return;
    std::set<std::string> offered;
    const auto devices = state->registry->devices();
    // Follow every registered device object (a device added again under its identifier is a new one).
    std::erase_if(state->deviceSubscriptions, [&](const auto& entry) {
      return std::none_of(devices.begin(), devices.end(),
                          [&](const auto& device) { return device.get() == entry.first; });
    });
    for (const auto& device : devices) {
      if (!state->deviceSubscriptions.contains(device.get())) {
        state->deviceSubscriptions.emplace(device.get(), device->changed.connect([provider] { refresh(provider); }));
      }
      if (!isOffered(*device)) continue;
      offered.insert(device->identifier());
      if (!state->shown.contains(device->identifier())) {
        std::vector<GstDeviceRef> pair{makeDevice(*state->registry, *device, true),
                                       makeDevice(*state->registry, *device, false)};
        added.insert(added.end(), pair.begin(), pair.end());
        state->shown.emplace(device->identifier(), std::move(pair));
      }
    }
    for (auto it = state->shown.begin(); it != state->shown.end();) {
      if (offered.contains(it->first)) {
        ++it;
        continue;
      }
      for (auto& device : it->second) removed.push_back(std::move(device));
      it = state->shown.erase(it);
    }
  }
  // Announced outside the lock: the monitor calls back into the provider.
  for (const auto& device : added) gst_device_provider_device_add(provider, device.get());
  for (const auto& device : removed) gst_device_provider_device_remove(provider, device.get());
}

GList* probe(GstDeviceProvider* provider) {
  auto* state = reinterpret_cast<RimloVirtualDeviceProvider*>(provider)->state;
  GList* list = nullptr;
  for (const auto& device : state->registry->devices()) {
    if (!isOffered(*device)) continue;
    list = g_list_append(list, makeDevice(*state->registry, *device, true).release());
    list = g_list_append(list, makeDevice(*state->registry, *device, false).release());
  }
  return list;
}

gboolean start(GstDeviceProvider* provider) {
  auto* state = reinterpret_cast<RimloVirtualDeviceProvider*>(provider)->state;
  {
    std::lock_guard lock(state->mutex);
    state->started = true;
    state->registrySubscription = state->registry->changed.connect([provider] { refresh(provider); });
  }
  refresh(provider);
  return TRUE;
}

void stop(GstDeviceProvider* provider) {
  auto* state = reinterpret_cast<RimloVirtualDeviceProvider*>(provider)->state;
  std::map<std::string, std::vector<GstDeviceRef>> shown;
  std::map<const VirtualDevice*, Subscription> subscriptions;
  {
    std::lock_guard lock(state->mutex);
    state->started = false;
    shown.swap(state->shown);
    subscriptions.swap(state->deviceSubscriptions);
    state->registrySubscription.reset();
  }
  for (auto& [id, devices] : shown) {
    for (const auto& device : devices) gst_device_provider_device_remove(provider, device.get());
  }
}

GstElement* createElement(GstDevice* device, const gchar* name) {
  auto* self = reinterpret_cast<RimloVirtualCaptureDevice*>(device);
  auto simulated = self->registry->device(self->deviceId);
  // A refused device yields no element; the capture layer reports that as refused access. Without
  // camera permission every simulated device is refused, as the system refuses a real one.
  if (!simulated || simulated->state().accessDenied || !self->registry->cameraAccess().isAuthorized()) return nullptr;
  return gst_element_factory_make_full(self->isVideo ? "rimlovirtualvideosrc" : "rimlovirtualaudiosrc", "name", name,
                                       "device", simulated.get(), nullptr);
}

void deviceFinalize(GObject* object) {
  g_free(reinterpret_cast<RimloVirtualCaptureDevice*>(object)->deviceId);
  G_OBJECT_CLASS(rimlo_virtual_capture_device_parent_class)->finalize(object);
}

void providerFinalize(GObject* object) {
  delete reinterpret_cast<RimloVirtualDeviceProvider*>(object)->state;
  G_OBJECT_CLASS(rimlo_virtual_device_provider_parent_class)->finalize(object);
}

}  // namespace

void registerVirtualCaptureElements() {
  static std::once_flag once;
  std::call_once(once, [] {
    startMedia();
    gst_element_register(nullptr, "rimlovirtualvideosrc", GST_RANK_NONE, virtualVideoSourceType());
    gst_element_register(nullptr, "rimlovirtualaudiosrc", GST_RANK_NONE, virtualAudioSourceType());
  });
}

namespace {
// The registry of providers that GStreamer's own device monitors make (tests only).
std::atomic<VirtualDeviceRegistry*> factoryRegistry{nullptr};
}  // namespace

void registerVirtualDeviceProviderFactory(VirtualDeviceRegistry& registry) {
  registerVirtualCaptureElements();
  factoryRegistry.store(&registry);
  static std::once_flag once;
  std::call_once(once, [] {
    gst_device_provider_register(nullptr, "rimlovirtualdeviceprovider", GST_RANK_PRIMARY,
                                 rimlo_virtual_device_provider_get_type());
  });
}

GstDeviceProvider* makeVirtualDeviceProvider(VirtualDeviceRegistry& registry) {
  registerVirtualCaptureElements();
  auto* provider =
      static_cast<RimloVirtualDeviceProvider*>(g_object_new(rimlo_virtual_device_provider_get_type(), nullptr));
  provider->state->registry = &registry;
  return GST_DEVICE_PROVIDER(gst_object_ref_sink(provider));
}

}  // namespace rimlo::platform

extern "C" {

static void rimlo_virtual_capture_device_class_init(RimloVirtualCaptureDeviceClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = rimlo::platform::deviceFinalize;
  GST_DEVICE_CLASS(klass)->create_element = rimlo::platform::createElement;
}

static void rimlo_virtual_capture_device_init(RimloVirtualCaptureDevice* self) {
  self->deviceId = nullptr;
  self->isVideo = TRUE;
  self->registry = nullptr;
}

static void rimlo_virtual_device_provider_class_init(RimloVirtualDeviceProviderClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = rimlo::platform::providerFinalize;
  auto* providerClass = GST_DEVICE_PROVIDER_CLASS(klass);
  providerClass->probe = rimlo::platform::probe;
  providerClass->start = rimlo::platform::start;
  providerClass->stop = rimlo::platform::stop;
  gst_device_provider_class_set_static_metadata(providerClass, "Simulated devices", "Video/Source/Audio/Source",
                                                "The simulated phones and tablets of this process", "Rimlo");
}

static void rimlo_virtual_device_provider_init(RimloVirtualDeviceProvider* self) {
  self->state = new RimloVirtualProviderState();
  // Made by a GStreamer device monitor (tests): the registry the factory was registered with.
  self->state->registry = rimlo::platform::factoryRegistry.load();
}
}

// The simulated device's screen as a live GStreamer source (a phone's or tablet's home screen, an
// Apple TV's television picture): one NV12 frame per slot of the device's frame rate, stamped with
// the running time of its slot; no frames while the device is locked, stalled, suspended, detached
// or gone; new caps (swapped size) when a phone or tablet turns.
#include <gst/base/gstpushsrc.h>
#include <gst/video/video.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>

#include "media/core/GstHandles.h"
#include "platform/virtual/PhoneScreenRenderer.h"
#include "platform/virtual/TelevisionScreenRenderer.h"
#include "platform/virtual/VirtualCaptureElements.h"
#include "platform/virtual/VirtualDevices.h"

namespace rimlo::platform {
namespace {

struct VideoSourceState {
  std::string deviceId;
  std::weak_ptr<VirtualDevice> device;
  std::unique_ptr<VirtualScreenRenderer> renderer;
  int framesPerSecond = 60;
  GstClockTime startRunningTime = GST_CLOCK_TIME_NONE;
  std::uint64_t slot = 0;
  std::uint64_t produced = 0;
  int width = 0, height = 0;
  VirtualOrientation orientation = VirtualOrientation::portrait;
  GstBufferPoolRef pool;
  GstVideoInfo info;

  std::mutex mutex;
  GstClockID wait = nullptr;  // guarded by mutex
  bool flushing = false;      // guarded by mutex
  // How long the pipeline holds a pushed frame back before it is shown (its LATENCY event).
  GstClockTime pipelineLatency = 0;  // guarded by mutex
};

}  // namespace
}  // namespace rimlo::platform

extern "C" {

typedef struct {
  GstPushSrc parent;
  rimlo::platform::VideoSourceState* state;
} RimloVirtualVideoSrc;

typedef struct {
  GstPushSrcClass parent_class;
} RimloVirtualVideoSrcClass;

G_DEFINE_TYPE(RimloVirtualVideoSrc, rimlo_virtual_video_src, GST_TYPE_PUSH_SRC)
}

namespace rimlo::platform {
namespace {

enum { kPropDeviceId = 1, kPropDevice };

GstStaticPadTemplate videoTemplate =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS("video/x-raw, format=(string)NV12"));

VideoSourceState* stateOf(gpointer object) {
  return reinterpret_cast<RimloVirtualVideoSrc*>(object)->state;
}

void setDevice(VideoSourceState* state, VirtualDevice* simulated) {
  auto device = simulated ? simulated->shared_from_this() : nullptr;
  state->deviceId = device ? device->identifier() : "";
  state->device = device;
  if (device) {
    const VirtualDeviceSpec& spec = device->spec();
    if (spec.isAppleTV) {
      state->renderer = std::make_unique<TelevisionScreenRenderer>(spec.screenWidthPixels, spec.screenHeightPixels);
    } else {
      state->renderer = std::make_unique<PhoneScreenRenderer>(spec.screenWidthPixels, spec.screenHeightPixels);
    }
    state->framesPerSecond = std::clamp(device->spec().framesPerSecond, 1, 60);
  }
}

GstCaps* capsFor(const VideoSourceState* state, int width, int height) {
  return gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "NV12", "width", G_TYPE_INT, width, "height",
                             G_TYPE_INT, height, "framerate", GST_TYPE_FRACTION, state->framesPerSecond, 1,
                             "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1, nullptr);
}

void dropPool(VideoSourceState* state) {
  if (state->pool) {
    gst_buffer_pool_set_active(state->pool.get(), FALSE);
    state->pool.reset();
  }
  if (state->renderer) state->renderer->forgetBuffers();
}

bool configure(GstBaseSrc* src, VideoSourceState* state, int width, int height, VirtualOrientation orientation) {
  const auto caps = GstCapsRef::adopt(capsFor(state, width, height));
  const bool accepted = gst_base_src_set_caps(src, caps.get());
  if (accepted) {
    dropPool(state);
    gst_video_info_from_caps(&state->info, caps.get());
    state->pool = GstBufferPoolRef::adopt(gst_buffer_pool_new());
    OwnedGstStructure config(gst_buffer_pool_get_config(state->pool.get()));
    gst_buffer_pool_config_set_params(config.get(), caps.get(), GST_VIDEO_INFO_SIZE(&state->info), 3, 0);
    gst_buffer_pool_set_config(state->pool.get(), config.release());
    gst_buffer_pool_set_active(state->pool.get(), TRUE);
    state->width = width;
    state->height = height;
    state->orientation = orientation;
  }
  return accepted;
}

// Waits on the pipeline clock until `runningTime`; false when unlocked (flushing) meanwhile.
bool waitUntil(GstElement* element, VideoSourceState* state, GstClockTime runningTime) {
  const auto clock = GstClockRef::adopt(gst_element_get_clock(element));
  if (!clock) return false;
  const GstClockTime target = gst_element_get_base_time(element) + runningTime;
  const auto id = GstClockIDRef::adopt(gst_clock_new_single_shot_id(clock.get(), target));
  {
    std::lock_guard lock(state->mutex);
    if (state->flushing) return false;
    state->wait = id.get();
  }
  const GstClockReturn result = gst_clock_id_wait(id.get(), nullptr);
  {
    std::lock_guard lock(state->mutex);
    state->wait = nullptr;
  }
  return result != GST_CLOCK_UNSCHEDULED;
}

GstClockTime latencyOf(VideoSourceState* state) {
  std::lock_guard lock(state->mutex);
  return state->pipelineLatency;
}

GstClockTime runningTimeNow(GstElement* element) {
  const auto clock = GstClockRef::adopt(gst_element_get_clock(element));
  if (!clock) return 0;
  const GstClockTime now = gst_clock_get_time(clock.get());
  const GstClockTime base = gst_element_get_base_time(element);
  return now > base ? now - base : 0;
}

int secondsOfDayNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
}

GstFlowReturn create(GstPushSrc* push, GstBuffer** out) {
  auto* src = GST_BASE_SRC(push);
  VideoSourceState* state = stateOf(push);
  auto device = state->device.lock();
  if (!device || !state->renderer) {
    GST_ELEMENT_ERROR(push, RESOURCE, NOT_FOUND, ("The simulated device is gone."), (nullptr));
    return GST_FLOW_ERROR;
  }
  const GstClockTime frameDuration = gst_util_uint64_scale_int(GST_SECOND, 1, state->framesPerSecond);
  if (!GST_CLOCK_TIME_IS_VALID(state->startRunningTime)) {
    state->startRunningTime = runningTimeNow(GST_ELEMENT(push));
    state->slot = 0;
  }
  for (;;) {
    GstClockTime slotTime = state->startRunningTime + state->slot * frameDuration;
    // After falling behind, resume at the current slot rather than bursting out old ones. A sink
    // that syncs holds every push back by the pipeline's latency, which is more than one frame:
    // that much lateness is the pipeline working as configured, and skipping slots for it would
    // cut the rate to a fraction of the device's.
    const GstClockTime now = runningTimeNow(GST_ELEMENT(push));
    if (now > slotTime + frameDuration + latencyOf(state)) {
      state->slot = (now - state->startRunningTime) / frameDuration + 1;
      slotTime = state->startRunningTime + state->slot * frameDuration;
    }
    if (!waitUntil(GST_ELEMENT(push), state, slotTime)) return GST_FLOW_FLUSHING;
    ++state->slot;
    if (device->isRemoved()) {
      GST_ELEMENT_ERROR(push, RESOURCE, NOT_FOUND, ("The simulated device is gone."), (nullptr));
      return GST_FLOW_ERROR;
    }
    const VirtualDevice::State now_state = device->state();
    if (!now_state.attached || !now_state.capturing || now_state.locked || now_state.stalled || now_state.suspended) {
      continue;
    }
    const auto [width, height] = state->renderer->frameSize(now_state.orientation);
    if (width != state->width || height != state->height || now_state.orientation != state->orientation ||
        !state->pool) {
      if (!configure(src, state, width, height, now_state.orientation)) return GST_FLOW_NOT_NEGOTIATED;
    }
    GstBufferRef buffer;
    if (gst_buffer_pool_acquire_buffer(state->pool.get(), buffer.out(), nullptr) != GST_FLOW_OK) {
      return GST_FLOW_FLUSHING;
    }
    GstVideoFrame frame;
    if (!gst_video_frame_map(&frame, &state->info, buffer.get(), GST_MAP_WRITE)) return GST_FLOW_ERROR;
    state->renderer->render(
        now_state.orientation, state->produced, secondsOfDayNow(),
        static_cast<std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0)), GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0),
        static_cast<std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 1)), GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 1));
    gst_video_frame_unmap(&frame);
    GST_BUFFER_PTS(buffer.get()) = slotTime;
    GST_BUFFER_DTS(buffer.get()) = GST_CLOCK_TIME_NONE;
    GST_BUFFER_DURATION(buffer.get()) = frameDuration;
    GST_BUFFER_OFFSET(buffer.get()) = state->produced;
    GST_BUFFER_OFFSET_END(buffer.get()) = state->produced + 1;
    ++state->produced;
    *out = buffer.release();
    return GST_FLOW_OK;
  }
}

GstCaps* getCaps(GstBaseSrc* src, GstCaps* filter) {
  VideoSourceState* state = stateOf(src);
  GstCapsRef caps;
  if (state->width > 0) {
    caps = GstCapsRef::adopt(capsFor(state, state->width, state->height));
  } else if (auto device = state->device.lock(); device && state->renderer) {
    const auto [width, height] = state->renderer->frameSize(device->state().orientation);
    caps = GstCapsRef::adopt(capsFor(state, width, height));
  } else {
    caps = GstCapsRef::adopt(gst_pad_get_pad_template_caps(GST_BASE_SRC_PAD(src)));
  }
  if (filter) caps = GstCapsRef::adopt(gst_caps_intersect_full(filter, caps.get(), GST_CAPS_INTERSECT_FIRST));
  return caps.release();
}

gboolean setCaps(GstBaseSrc* src, GstCaps* caps) {
  VideoSourceState* state = stateOf(src);
  GstVideoInfo info;
  if (!gst_video_info_from_caps(&info, caps)) return FALSE;
  if (GST_VIDEO_INFO_WIDTH(&info) != state->width || GST_VIDEO_INFO_HEIGHT(&info) != state->height) {
    dropPool(state);  // the first negotiation; create() makes the pool for the device's orientation
    state->width = 0;
    state->height = 0;
  }
  return TRUE;
}

gboolean start(GstBaseSrc* src) {
  VideoSourceState* state = stateOf(src);
  state->startRunningTime = GST_CLOCK_TIME_NONE;
  state->produced = 0;
  auto device = state->device.lock();
  if (!device) return FALSE;
  // Streaming its screen makes a plugged-in device come back on the bus, which is what a connect
  // waits for.
  device->reenumerate();
  return TRUE;
}

gboolean stop(GstBaseSrc* src) {
  dropPool(stateOf(src));
  return TRUE;
}

gboolean unlock(GstBaseSrc* src) {
  VideoSourceState* state = stateOf(src);
  std::lock_guard lock(state->mutex);
  state->flushing = true;
  if (state->wait) gst_clock_id_unschedule(state->wait);
  return TRUE;
}

gboolean unlockStop(GstBaseSrc* src) {
  VideoSourceState* state = stateOf(src);
  std::lock_guard lock(state->mutex);
  state->flushing = false;
  return TRUE;
}

gboolean query(GstBaseSrc* src, GstQuery* query) {
  if (GST_QUERY_TYPE(query) == GST_QUERY_LATENCY) {
    VideoSourceState* state = stateOf(src);
    gst_query_set_latency(query, TRUE, gst_util_uint64_scale_int(GST_SECOND, 1, state->framesPerSecond),
                          GST_CLOCK_TIME_NONE);
    return TRUE;
  }
  return GST_BASE_SRC_CLASS(rimlo_virtual_video_src_parent_class)->query(src, query);
}

gboolean event(GstBaseSrc* src, GstEvent* event) {
  if (GST_EVENT_TYPE(event) == GST_EVENT_LATENCY) {
    GstClockTime latency = 0;
    gst_event_parse_latency(event, &latency);
    VideoSourceState* state = stateOf(src);
    std::lock_guard lock(state->mutex);
    state->pipelineLatency = GST_CLOCK_TIME_IS_VALID(latency) ? latency : 0;
  }
  return GST_BASE_SRC_CLASS(rimlo_virtual_video_src_parent_class)->event(src, event);
}

void setProperty(GObject* object, guint id, const GValue* value, GParamSpec* spec) {
  if (id == kPropDevice) {
    setDevice(stateOf(object), static_cast<VirtualDevice*>(g_value_get_pointer(value)));
  } else {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
  }
}

void getProperty(GObject* object, guint id, GValue* value, GParamSpec* spec) {
  if (id == kPropDeviceId) {
    g_value_set_string(value, stateOf(object)->deviceId.c_str());
  } else {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
  }
}

void finalize(GObject* object) {
  VideoSourceState* state = stateOf(object);
  dropPool(state);
  delete state;
  G_OBJECT_CLASS(rimlo_virtual_video_src_parent_class)->finalize(object);
}

}  // namespace

GType virtualVideoSourceType() {
  return rimlo_virtual_video_src_get_type();
}

}  // namespace rimlo::platform

extern "C" {

static void rimlo_virtual_video_src_class_init(RimloVirtualVideoSrcClass* klass) {
  using namespace rimlo::platform;
  auto* objectClass = G_OBJECT_CLASS(klass);
  objectClass->set_property = setProperty;
  objectClass->get_property = getProperty;
  objectClass->finalize = finalize;
  g_object_class_install_property(
      objectClass, kPropDeviceId,
      g_param_spec_string("device-id", "Device identifier", "Unique identifier of the simulated device", "",
                          static_cast<GParamFlags>(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS)));
  g_object_class_install_property(
      objectClass, kPropDevice,
      g_param_spec_pointer("device", "Device", "The simulated device (a VirtualDevice*) whose screen this is",
                           static_cast<GParamFlags>(G_PARAM_WRITABLE | G_PARAM_STATIC_STRINGS)));
  auto* elementClass = GST_ELEMENT_CLASS(klass);
  gst_element_class_set_static_metadata(elementClass, "Simulated phone screen", "Source/Video",
                                        "The screen of a simulated device", "Rimlo");
  gst_element_class_add_static_pad_template(elementClass, &videoTemplate);
  auto* baseClass = GST_BASE_SRC_CLASS(klass);
  baseClass->get_caps = getCaps;
  baseClass->set_caps = setCaps;
  baseClass->start = start;
  baseClass->stop = stop;
  baseClass->unlock = unlock;
  baseClass->unlock_stop = unlockStop;
  baseClass->query = query;
  baseClass->event = event;
  GST_PUSH_SRC_CLASS(klass)->create = create;
}

static void rimlo_virtual_video_src_init(RimloVirtualVideoSrc* self) {
  self->state = new rimlo::platform::VideoSourceState();
  gst_video_info_init(&self->state->info);
  gst_base_src_set_live(GST_BASE_SRC(self), TRUE);
  gst_base_src_set_format(GST_BASE_SRC(self), GST_FORMAT_TIME);
}
}

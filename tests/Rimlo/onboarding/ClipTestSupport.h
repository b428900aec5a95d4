/*
 * Gives tests a real video file to work on: a GStreamer pipeline is built from a text description,
 * run to its end and torn down, and the caller learns only whether the end was reached.
 */
#pragma once
#include <gst/gst.h>

#include <filesystem>
#include <string>

#include "media/core/MediaStartup.h"

namespace rimlo::test {

// Writes a small VP8 clip in WebM from GStreamer's test pattern: `frames` pictures at 30 fps.
// Whether it was written.
inline bool writeTestClip(const std::filesystem::path& file, int frames = 30) {
  startMedia();
  const std::string description = "videotestsrc num-buffers=" + std::to_string(frames) +
                                  " ! video/x-raw,width=64,height=48,framerate=30/1 ! vp8enc deadline=1 ! webmmux "
                                  "! filesink location=\"" +
                                  file.string() + "\"";
  GError* error = nullptr;
  GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
  if (pipeline == nullptr) {
    if (error != nullptr) g_error_free(error);
    return false;
  }
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  GstBus* bus = gst_element_get_bus(pipeline);
  // Null means that 30 seconds passed with neither an end nor an error, and counts as not written.
  // The end of stream matters because only then has the muxer finished the file.
  GstMessage* message = gst_bus_timed_pop_filtered(bus, 30 * GST_SECOND,
                                                   static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  const bool written = message != nullptr && GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS;
  if (message != nullptr) gst_message_unref(message);
  gst_object_unref(bus);
  // An element has to be back in the NULL state before its last reference goes.
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
  return written;
}

}  // namespace rimlo::test

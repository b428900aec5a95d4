#pragma once

namespace rimlo {

// Initialises GStreamer once for the process and routes its own log messages into the program's
// log (subsystem "org.freedesktop.gstreamer", category = GStreamer's debug category). Any thread;
// later calls return at once. Warnings and errors are logged unless GST_DEBUG asks for more.
void startMedia();

}  // namespace rimlo

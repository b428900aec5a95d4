#include "media/core/MediaStartup.h"

#include <gst/gst.h>

#include <cstdlib>
#include <mutex>

#include "foundation/logging/Logger.h"

namespace rimlo {

namespace {

void logToRimlo(GstDebugCategory* category, GstDebugLevel level, const gchar* file, const gchar* function, gint line,
                GObject* object, GstDebugMessage* message, gpointer) {
  (void)file;
  (void)function;
  (void)line;
  (void)object;
  if (level > gst_debug_category_get_threshold(category)) return;
  const gchar* text = gst_debug_message_get(message);
  if (!text) return;
  LogLevel ours = LogLevel::debug;
  switch (level) {
    case GST_LEVEL_ERROR:
      ours = LogLevel::error;
      break;
    case GST_LEVEL_WARNING:
      ours = LogLevel::notice;
      break;
    case GST_LEVEL_FIXME:
    case GST_LEVEL_INFO:
      ours = LogLevel::info;
      break;
    default:
      ours = LogLevel::debug;
      break;
  }
  Logger logger("org.freedesktop.gstreamer", gst_debug_category_get_name(category));
  logger.write(ours, "%{public}s", std::string_view(text));
}

}  // namespace

void startMedia() {
  static std::once_flag once;
  std::call_once(once, [] {
    gst_init(nullptr, nullptr);
    gst_debug_remove_log_function(gst_debug_log_default);
    gst_debug_add_log_function(logToRimlo, nullptr, nullptr);
    if (!std::getenv("GST_DEBUG")) gst_debug_set_default_threshold(GST_LEVEL_WARNING);
  });
}

}  // namespace rimlo

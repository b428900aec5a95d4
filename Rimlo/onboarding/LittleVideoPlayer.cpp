/*
 * Plays a local clip through a GStreamer playbin and hands its pictures to Qt. An appsink callback
 * copies each decoded frame on a streaming thread and posts it to the player's own thread, where
 * deliver() stores it, announces it and works out which time boundary was passed last. End of clip
 * and errors come separately, through the bus watch, and lead to a loop, a completed state or a
 * failure. The view repaints on each new frame and scales it to cover its area.
 */
#include "Rimlo/onboarding/LittleVideoPlayer.h"

#include <gst/app/gstappsink.h>
#include <gst/video/video.h>

#include <QFileInfo>
#include <QPainter>
#include <QUrl>
#include <algorithm>

#include "media/core/MediaStartup.h"

namespace rimlo {
namespace {

// An empty list stays empty, which turns boundary tracking off in deliver(). Otherwise the start
// boundary is added and must sort first, because crossedBoundary() treats index 0 as the start: {4
// s, 2 s} becomes {start, 2 s, 4 s}.
std::vector<LittleVideoPlayer::Time> boundaryList(std::vector<LittleVideoPlayer::Time> intermediate) {
  if (intermediate.empty()) return {};
  intermediate.push_back(LittleVideoPlayer::kStartBoundary);
  std::stable_sort(intermediate.begin(), intermediate.end());
  return intermediate;
}

}  // namespace

// Searches from the end for the last boundary strictly before now. With {start, 2 s, 4 s}, 3 s
// stops at index 1 and gives intermediate(0), the caller's first boundary in time order; exactly 2
// s still counts as start.
LittleVideoPlayer::CrossedBoundary LittleVideoPlayer::crossedBoundary(const std::vector<Time>& sorted, Time now) {
  for (std::size_t i = sorted.size(); i-- > 0;) {
    if (sorted[i] < now)
      return i == 0 ? CrossedBoundary::start() : CrossedBoundary::intermediate(static_cast<int>(i) - 1);
  }
  return CrossedBoundary::start();
}

LittleVideoPlayer::LittleVideoPlayer(const QString& file, Options options, std::vector<Time> intermediateBoundaries,
                                     Pace pace, QObject* parent)
    : QObject(parent), loop_((options & loop) != 0), boundaries_(boundaryList(std::move(intermediateBoundaries))) {
  startMedia();
  pipeline_ = sinkFloating(gst_element_factory_make("playbin", nullptr));
  GstElement* sink = gst_element_factory_make("appsink", nullptr);
  if (!pipeline_ || sink == nullptr) {
    // A new element has a floating reference, so it is sunk first and then released.
    if (sink != nullptr) gst_object_unref(gst_object_ref_sink(sink));
    logger_.error("Unable to play the clip %{public}s: GStreamer's playbin or appsink is missing", file.toStdString());
    failed_ = true;
    // Queued, so that whoever constructs the player can connect to failed() before it is emitted.
    QMetaObject::invokeMethod(
        this, [this] { emit failed("GStreamer's playbin or appsink is missing"); }, Qt::QueuedConnection);
    return;
  }
  GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGRx", nullptr);
  // With sync on, frames are timed by the pipeline clock; otherwise they come as fast as they are
  // decoded. Two buffers without dropping make the pipeline wait for a slow reader instead of
  // losing frames.
  g_object_set(sink, "caps", caps, "sync", pace == Pace::realTime ? TRUE : FALSE, "max-buffers", 2u, "drop", FALSE,
               nullptr);
  gst_caps_unref(caps);
  GstAppSinkCallbacks callbacks{};
  callbacks.new_sample = &LittleVideoPlayer::newSample;
  gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, this, nullptr);
  // playbin takes a URI, so the path is made absolute and percent-encoded: a space becomes %20.
  const QString uri = QUrl::fromLocalFile(QFileInfo(file).absoluteFilePath()).toString(QUrl::FullyEncoded);
  // The playbin owns the sink from here on.
  g_object_set(pipeline_.get(), "uri", uri.toUtf8().constData(), "video-sink", sink, "mute",
               (options & muted) != 0 ? TRUE : FALSE, nullptr);
  GstBusRef bus = GstBusRef::adopt(gst_element_get_bus(pipeline_.get()));
  busWatch_ = gst_bus_add_watch(bus.get(), &LittleVideoPlayer::busMessage, this);
  if (!QFileInfo(file).isFile()) {
    // playbin reports a missing file too, but only once it runs; the screen should not wait for it.
    logger_.error("Unable to play the clip %{public}s: the file is missing", file.toStdString());
    failed_ = true;
    QMetaObject::invokeMethod(
        this, [this] { emit failed("The clip is missing"); }, Qt::QueuedConnection);
    return;
  }
  if ((options & autoplay) != 0) play();
}

LittleVideoPlayer::~LittleVideoPlayer() {
  // The watch holds a bare pointer to this player, so it must go before the object does.
  if (busWatch_ != 0) g_source_remove(busWatch_);
  // Joins the streaming threads: no sample callback runs once this returns.
  if (pipeline_) gst_element_set_state(pipeline_.get(), GST_STATE_NULL);
}

bool LittleVideoPlayer::isMuted() const {
  if (!pipeline_) return true;
  gboolean mute = FALSE;
  g_object_get(pipeline_.get(), "mute", &mute, nullptr);
  return mute != FALSE;
}

// A player that failed stays stopped. After completion the pipeline sits at its end, so it is
// rewound with a flushing seek, and the boundary count restarts with it. Playing is published
// without waiting for the pipeline; a later error arrives through busMessage().
void LittleVideoPlayer::play() {
  if (!pipeline_ || failed_) return;
  if (playbackState_ == PlaybackState::completed) {
    gst_element_seek_simple(pipeline_.get(), GST_FORMAT_TIME,
                            static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE), 0);
    passed_ = 0;
    publishBoundary(CrossedBoundary::start());
  }
  gst_element_set_state(pipeline_.get(), GST_STATE_PLAYING);
  publishPlaybackState(PlaybackState::playing);
}

void LittleVideoPlayer::publishPlaybackState(PlaybackState state) {
  // Stored before the signal, so a slot that reads the state sees the new one.
  playbackState_ = state;
  emit playbackStateChanged(state);
}

void LittleVideoPlayer::publishBoundary(CrossedBoundary boundary) {
  lastCrossedBoundary_ = boundary;
  emit lastCrossedBoundaryChanged(boundary);
}

gboolean LittleVideoPlayer::busMessage(GstBus*, GstMessage* message, gpointer self) {
  auto* player = static_cast<LittleVideoPlayer*>(self);
  switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_EOS:
      // A looping clip never becomes completed: it seeks back to zero, clears the count so that
      // boundaries are announced again on the next round, and emits looped().
      if (player->loop_) {
        gst_element_seek_simple(player->pipeline_.get(), GST_FORMAT_TIME,
                                static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE), 0);
        player->passed_ = 0;
        emit player->looped();
      } else if (player->playbackState_ != PlaybackState::completed) {
        // The pipeline stays where it is: its last picture stays on screen.
        player->publishPlaybackState(PlaybackState::completed);
      }
      break;
    case GST_MESSAGE_ERROR: {
      GError* error = nullptr;
      gchar* debug = nullptr;
      gst_message_parse_error(message, &error, &debug);
      const QString reason = QString::fromUtf8(error != nullptr ? error->message : "unknown error");
      player->logger_.error("Unable to play the clip: %{public}s (%{public}s)", reason.toStdString(),
                            std::string(debug != nullptr ? debug : ""));
      if (error != nullptr) g_error_free(error);
      g_free(debug);
      // The pipeline is shut down on each error, but failed() is emitted only for the first, since
      // one fault can produce several messages.
      gst_element_set_state(player->pipeline_.get(), GST_STATE_NULL);
      if (!player->failed_) {
        player->failed_ = true;
        emit player->failed(reason);
      }
      break;
    }
    default:
      break;
  }
  // TRUE keeps the watch installed; FALSE would remove it after this message.
  return TRUE;
}

// Runs on a streaming thread, so it leaves the player's fields alone and only posts to it. A frame
// that cannot be read is skipped with GST_FLOW_OK, because an error return would stop the stream.
GstFlowReturn LittleVideoPlayer::newSample(GstAppSink* sink, gpointer self) {
  GstSampleRef sample = GstSampleRef::adopt(gst_app_sink_pull_sample(sink));
  if (!sample) return GST_FLOW_EOS;
  GstVideoInfo info;
  GstBuffer* buffer = gst_sample_get_buffer(sample.get());
  if (buffer == nullptr || !gst_video_info_from_caps(&info, gst_sample_get_caps(sample.get()))) return GST_FLOW_OK;
  GstMapInfo map;
  if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return GST_FLOW_OK;
  // BGRx is Qt's RGB32 in memory; the copy frees the buffer for the pipeline at once.
  const QImage frame = QImage(map.data, GST_VIDEO_INFO_WIDTH(&info), GST_VIDEO_INFO_HEIGHT(&info),
                              GST_VIDEO_INFO_PLANE_STRIDE(&info, 0), QImage::Format_RGB32)
                           .copy();
  gst_buffer_unmap(buffer, &map);
  Time time{0};
  if (GST_BUFFER_PTS_IS_VALID(buffer)) {
    // Stream time is the position within the clip, which the boundaries are measured in. For a
    // segment starting at 1 s with time 0, a timestamp of 3 s gives 2 s. Without a valid time the
    // frame counts as 0.
    const guint64 stream =
        gst_segment_to_stream_time(gst_sample_get_segment(sample.get()), GST_FORMAT_TIME, GST_BUFFER_PTS(buffer));
    if (stream != GST_CLOCK_TIME_NONE) time = Time(static_cast<Time::rep>(stream));
  }
  // The player outlives every call here (its destructor stops the pipeline first); a posted
  // delivery that finds it gone is dropped with it.
  auto* player = static_cast<LittleVideoPlayer*>(self);
  QMetaObject::invokeMethod(
      player, [player, frame, time] { player->deliver(frame, time); }, Qt::QueuedConnection);
  return GST_FLOW_OK;
}

void LittleVideoPlayer::deliver(QImage frame, Time time) {
  frame_ = std::move(frame);
  emit frameChanged();
  if (boundaries_.empty()) return;
  // Publishes only when the number of passed boundaries changes, so frames between two boundaries
  // stay silent. If one frame jumps past two of them, only the later is announced.
  const auto passed = static_cast<std::size_t>(
      std::count_if(boundaries_.begin(), boundaries_.end(), [time](Time boundary) { return boundary < time; }));
  if (passed != passed_) {
    passed_ = passed;
    publishBoundary(crossedBoundary(boundaries_, time));
  }
}

LittleVideoPlayerView::LittleVideoPlayerView(LittleVideoPlayer* player, QWidget* parent) : QWidget(parent) {
  // Qt no longer clears the background, so paintEvent() must fill the whole widget itself, even
  // without a frame.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setPlayer(player);
}

// The view does not own the player. The old connection is cut first, so a replaced player no
// longer triggers repaints; null leaves a white area.
void LittleVideoPlayerView::setPlayer(LittleVideoPlayer* player) {
  if (player == player_.data()) return;
  disconnect(frames_);
  player_ = player;
  if (player != nullptr) {
    frames_ = connect(player, &LittleVideoPlayer::frameChanged, this, qOverload<>(&QWidget::update));
  }
  update();
}

void LittleVideoPlayerView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::white);
  if (player_.isNull() || player_->currentFrame().isNull()) return;
  const QImage& frame = player_->currentFrame();
  // Scales the frame to cover the widget and centres it, cropping what sticks out. A 200x100 frame
  // in a 100x100 widget stays 200x100 and starts at x = -50, losing 50 pixels on each side.
  const QSizeF filled = QSizeF(frame.size()).scaled(QSizeF(size()), Qt::KeepAspectRatioByExpanding);
  const QRectF target((width() - filled.width()) / 2, (height() - filled.height()) / 2, filled.width(),
                      filled.height());
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(target, frame);
  ++paintedFrames_;
  emit framePainted();
}

}  // namespace rimlo

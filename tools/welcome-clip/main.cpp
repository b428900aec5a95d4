// Draws the welcome screen's clip, the Rimlo mark coming together on white, and encodes it as
// VP8 in WebM (the decoders every desktop's GStreamer carries): rimlo-welcome-clip --output <file>.
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace {

constexpr int kSide = 700;
constexpr int kFramesPerSecond = 30;
constexpr int kFrames = 75;  // 2.5 s

double clamp01(double value) {
  return std::clamp(value, 0.0, 1.0);
}

// An ease that overshoots a little and settles, for the parts that drop into place.
double settle(double t) {
  t = clamp01(t);
  const double c = 1.70158;
  return 1 + (c + 1) * std::pow(t - 1, 3) + c * std::pow(t - 1, 2);
}

double easeOut(double t) {
  t = clamp01(t);
  return 1 - std::pow(1 - t, 3);
}

QRectF centred(double width, double height) {
  return {(kSide - width) / 2, (kSide - height) / 2, width, height};
}

// Frame `index` of the clip: the rounded ground grows in, the phone drops onto it, its screen lights
// up and the play mark appears; the last second holds the finished mark.
QImage drawFrame(int index) {
  const double t = static_cast<double>(index) / kFramesPerSecond;
  QImage image(kSide, kSide, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  const double unit = kSide / 128.0 * 0.8;  // the icon's 128-point grid, at 80 % of the picture

  const double ground = settle(t / 0.6);
  if (ground > 0) {
    const double side = 112 * unit * ground;
    QLinearGradient fill(0, centred(side, side).top(), 0, centred(side, side).bottom());
    fill.setColorAt(0, QColor("#3fc1c9"));
    fill.setColorAt(1, QColor("#2364aa"));
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(centred(side, side), 26 * unit * ground, 26 * unit * ground);
  }
  const double drop = settle((t - 0.45) / 0.6);
  if (t > 0.45) {
    const double offset = (1 - drop) * -120 * unit;
    QRectF body = centred(48 * unit, 88 * unit).translated(0, offset);
    painter.setBrush(QColor("#1c1c1e"));
    painter.drawRoundedRect(body, 10 * unit, 10 * unit);
    const double light = easeOut((t - 0.9) / 0.5);
    QRectF screen = centred(40 * unit, 72 * unit).translated(0, offset + 4 * unit);
    QColor dark("#2c2c2e");
    QColor lit("#f4f8fc");
    painter.setBrush(QColor::fromRgbF(dark.redF() + (lit.redF() - dark.redF()) * light,
                                      dark.greenF() + (lit.greenF() - dark.greenF()) * light,
                                      dark.blueF() + (lit.blueF() - dark.blueF()) * light));
    painter.drawRoundedRect(screen, 4 * unit, 4 * unit);
    painter.setBrush(QColor("#48484a"));
    painter.drawRoundedRect(QRectF(kSide / 2.0 - 6 * unit, body.top() + 3 * unit, 12 * unit, 2.5 * unit), 1.2 * unit,
                            1.2 * unit);
  }
  const double play = settle((t - 1.3) / 0.4);
  if (play > 0) {
    const QPointF centre(kSide / 2.0 + 2 * unit, kSide / 2.0);
    const double size = 12 * unit * play;
    QPainterPath triangle;
    triangle.moveTo(centre + QPointF(-size / 2, -size * 0.67));
    triangle.lineTo(centre + QPointF(size / 2, 0));
    triangle.lineTo(centre + QPointF(-size / 2, size * 0.67));
    triangle.closeSubpath();
    painter.setBrush(QColor("#2364aa"));
    painter.drawPath(triangle);
  }
  return image;
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication application(argc, argv);
  std::string output;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--output") output = argv[i + 1];
  }
  if (output.empty()) {
    std::fprintf(stderr, "usage: rimlo-welcome-clip --output <file.webm>\n");
    return 2;
  }
  gst_init(&argc, &argv);
  GError* error = nullptr;
  GstElement* pipeline = gst_parse_launch(
      "appsrc name=frames format=time ! videoconvert ! vp8enc deadline=1 target-bitrate=1500000 keyframe-max-dist=30 "
      "! webmmux ! filesink name=sink",
      &error);
  if (pipeline == nullptr) {
    std::fprintf(stderr, "rimlo-welcome-clip: %s\n", error != nullptr ? error->message : "no pipeline");
    return 1;
  }
  GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
  g_object_set(sink, "location", output.c_str(), nullptr);
  gst_object_unref(sink);
  GstElement* source = gst_bin_get_by_name(GST_BIN(pipeline), "frames");
  GstCaps* caps =
      gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGRx", "width", G_TYPE_INT, kSide, "height",
                          G_TYPE_INT, kSide, "framerate", GST_TYPE_FRACTION, kFramesPerSecond, 1, nullptr);
  gst_app_src_set_caps(GST_APP_SRC(source), caps);
  gst_caps_unref(caps);
  gst_element_set_state(pipeline, GST_STATE_PLAYING);

  const GstClockTime frameDuration = gst_util_uint64_scale(GST_SECOND, 1, kFramesPerSecond);
  for (int index = 0; index < kFrames; ++index) {
    const QImage frame = drawFrame(index);
    const auto size = static_cast<gsize>(frame.sizeInBytes());
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, size, nullptr);
    gst_buffer_fill(buffer, 0, frame.constBits(), size);
    GST_BUFFER_PTS(buffer) = index * frameDuration;
    GST_BUFFER_DURATION(buffer) = frameDuration;
    if (gst_app_src_push_buffer(GST_APP_SRC(source), buffer) != GST_FLOW_OK) break;
  }
  gst_app_src_end_of_stream(GST_APP_SRC(source));
  gst_object_unref(source);

  GstBus* bus = gst_element_get_bus(pipeline);
  GstMessage* message = gst_bus_timed_pop_filtered(bus, 60 * GST_SECOND,
                                                   static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  int code = 0;
  if (message == nullptr || GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
    GError* failure = nullptr;
    if (message != nullptr) gst_message_parse_error(message, &failure, nullptr);
    std::fprintf(stderr, "rimlo-welcome-clip: %s\n", failure != nullptr ? failure->message : "encoding timed out");
    if (failure != nullptr) g_error_free(failure);
    code = 1;
  }
  if (message != nullptr) gst_message_unref(message);
  gst_object_unref(bus);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
  return code;
}

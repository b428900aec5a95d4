#pragma once
#include <QSizeF>
#include <QWidget>
#include <functional>
#include <optional>

namespace rimlo {

// The sizes a frame's content is drawn at, in portrait terms.
struct RimloLayoutSizes {
  QSizeF captureSize{0, 0};           // the device screen
  QSizeF landscapeCaptureSize{0, 0};  // captureSize with width and height exchanged
  QSizeF rimloSize{0, 0};             // the frame, or the bare screen when there is no frame
  bool hasRimlo = false;
  bool operator==(const RimloLayoutSizes&) const = default;
};

struct RimloLayout {
  RimloLayoutSizes sizes;
  QSizeF boxSize{0, 0};  // the box placed, centred, in the offered space: rimloSize, turned for landscape
};

// Fits the frame (or the bare screen) into `offered` without distortion and scales the screen by
// the same factor. `naturalCaptureSize` and `naturalRimloSize` are portrait; with `usePortrait`
// false the offered space is turned. A natural box with a side that is not positive lays out
// zero sizes. Pure; callable from any thread.
RimloLayout layoutRimlo(QSizeF naturalCaptureSize, std::optional<QSizeF> naturalRimloSize, bool usePortrait,
                        QSizeF offered);

// A widget that takes all the space it is given and centres one content widget in a box of the
// laid-out size, telling the content the sizes on every layout pass. Main thread only.
class RimloLayoutReader : public QWidget {
  Q_OBJECT
 public:
  using Content = std::function<void(const RimloLayoutSizes&)>;

  // `content` becomes a child of the reader; `onLayout` is called with the sizes before the
  // content is placed. Either may be empty.
  RimloLayoutReader(QSizeF naturalCaptureSize, std::optional<QSizeF> naturalRimloSize, bool usePortrait,
                    QWidget* content, Content onLayout = {}, QWidget* parent = nullptr);

  void setNaturalSizes(QSizeF naturalCaptureSize, std::optional<QSizeF> naturalRimloSize);
  void setUsePortrait(bool usePortrait);
  const RimloLayoutSizes& sizes() const { return layout_.sizes; }
  QWidget* content() const { return content_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void relayout();

  QSizeF naturalCaptureSize_;
  std::optional<QSizeF> naturalRimloSize_;
  bool usePortrait_;
  QWidget* content_;
  Content onLayout_;
  RimloLayout layout_;
};

}  // namespace rimlo

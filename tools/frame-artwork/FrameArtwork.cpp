#include "tools/frame-artwork/FrameArtwork.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QTransform>
#include <algorithm>
#include <cmath>

namespace rimlo::tools {
namespace {

// ---------------------------------------------------------------- colours

bool has(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

// The casing colour of a finish on a model. The finish is a family of colours: "white" is silver
// aluminium on one model and starlight or titanium on another, so the era of the model decides.
QColor bodyColour(const DeviceModel& model, DeviceFinish finish) {
  const std::string name = model.productName;
  const auto family = model.family();
  const auto shape = model.shape();
  const auto pixels = model.screenPixelSize();
  const bool island = shape == DeviceShape::iPhoneDynamicIsland;
  const bool pro = has(name, "Pro");
  // Phones and iPods of the aluminium years with Space Gray, Silver and Gold.
  const bool aluminiumYears = (family == DeviceFamily::iPhone && shape == DeviceShape::iPhoneHomeButton &&
                               pixels.width >= 640 && pixels.height >= 1136 && !has(name, "5c")) ||
                              family == DeviceFamily::iPod || family == DeviceFamily::iPad;
  const bool earlyPhone = family == DeviceFamily::iPhone && pixels.height <= 960;

  switch (finish) {
    case DeviceFinish::black:
      if (family == DeviceFamily::appleTV) return QColor(0x1d, 0x1d, 0x1f);
      if (earlyPhone) return QColor(0x2c, 0x2c, 0x2e);
      if (island && pro && has(name, "15")) return QColor(0x45, 0x45, 0x47);              // black titanium
      if (island && pro) return QColor(0x40, 0x3e, 0x3c);                                 // space black steel
      if (pro || has(name, "XS") || name == "iPhone X") return QColor(0x55, 0x55, 0x58);  // graphite steel
      if (aluminiumYears && !has(name, "SE") && pixels.width != 750) return QColor(0x72, 0x73, 0x78);
      if (family == DeviceFamily::iPad) return QColor(0x6e, 0x6f, 0x74);
      return QColor(0x2d, 0x2e, 0x33);
    case DeviceFinish::white:
      if (island && pro) return QColor(0xdd, 0xdb, 0xd5);                                          // white titanium
      if (has(name, "13") || has(name, "14") || has(name, "15")) return QColor(0xec, 0xe5, 0xda);  // starlight
      if (aluminiumYears || pro || has(name, "XS") || name == "iPhone X") return QColor(0xd9, 0xda, 0xdc);
      return QColor(0xf3, 0xf3, 0xf0);
    case DeviceFinish::yellow:
      if (has(name, "5c")) return QColor(0xf5, 0xe0, 0x6a);
      if (has(name, "XR") || name == "iPhone 11") return QColor(0xf9, 0xe2, 0x7e);
      if (name == "iPhone 14" || name == "iPhone 14 Plus") return QColor(0xf7, 0xe6, 0x8c);
      if (name == "iPhone 15" || name == "iPhone 15 Plus") return QColor(0xf1, 0xe8, 0xbe);
      if (name == "iPad" && pixels.width == 1640) return QColor(0xf2, 0xd9, 0x6c);
      return QColor(0xe8, 0xcf, 0xae);  // gold
    case DeviceFinish::pink:
      if (has(name, "5c")) return QColor(0xf3, 0x8f, 0xa8);
      if (family == DeviceFamily::iPod) return QColor(0xee, 0x6a, 0x9a);
      if (has(name, "XR")) return QColor(0xf2, 0x7f, 0x6d);                                             // coral
      if (aluminiumYears && shape != DeviceShape::iPadHomeButtonless) return QColor(0xe9, 0xc3, 0xb8);  // rose gold
      return QColor(0xf2, 0xc9, 0xcf);
    case DeviceFinish::red:
      return QColor(0xb0, 0x1b, 0x2e);
    case DeviceFinish::blue:
      if (has(name, "5c")) return QColor(0x5c, 0xb8, 0xe4);
      if (family == DeviceFamily::iPod) return QColor(0x43, 0x8f, 0xd1);
      if (has(name, "XR")) return QColor(0x3c, 0xa4, 0xd8);
      if (island && pro) return QColor(0x40, 0x46, 0x52);  // blue titanium
      if (name == "iPhone 15" || name == "iPhone 15 Plus") return QColor(0xd5, 0xdf, 0xe4);
      if (pro && family == DeviceFamily::iPhone && has(name, "13")) return QColor(0x9c, 0xb4, 0xcc);  // sierra
      if (pro && family == DeviceFamily::iPhone) return QColor(0x2f, 0x4b, 0x5f);                     // pacific
      if (name == "iPhone 12" || name == "iPhone 12 mini") return QColor(0x25, 0x4a, 0x75);
      if (family == DeviceFamily::iPad) return QColor(0x9d, 0xb8, 0xd2);
      return QColor(0x9c, 0xb3, 0xca);
    case DeviceFinish::green:
      if (has(name, "5c")) return QColor(0x95, 0xd5, 0x7b);
      if (name == "iPhone 11") return QColor(0xbb, 0xdc, 0xc4);
      if (pro && family == DeviceFamily::iPhone && has(name, "11")) return QColor(0x4e, 0x58, 0x51);
      if (pro && family == DeviceFamily::iPhone) return QColor(0x57, 0x68, 0x56);  // alpine
      if (has(name, "15")) return QColor(0xd7, 0xe3, 0xd2);
      if (has(name, "13")) return QColor(0x3d, 0x4e, 0x42);
      return QColor(0xb5, 0xcc, 0xb1);
    case DeviceFinish::purple:
      if (island && pro) return QColor(0x5a, 0x50, 0x63);  // deep purple
      if (name == "iPhone 11" || has(name, "XR")) return QColor(0xd1, 0xc6, 0xe3);
      return QColor(0xc4, 0xb7, 0xd9);
    case DeviceFinish::special:
      if (island) return QColor(0xbb, 0xb4, 0xa8);  // natural titanium
      return QColor(0x10, 0x10, 0x12);              // jet black
  }
  return QColor(0x80, 0x80, 0x80);
}

// ---------------------------------------------------------------- helpers

QPainterPath roundedRect(const QRectF& rect, double radius) {
  QPainterPath path;
  radius = std::clamp(radius, 0.0, std::min(rect.width(), rect.height()) / 2);
  if (radius <= 0) {
    path.addRect(rect);
  } else {
    path.addRoundedRect(rect, radius, radius);
  }
  return path;
}

QColor mix(const QColor& a, const QColor& b, double t) {
  return QColor::fromRgbF(static_cast<float>(a.redF() + (b.redF() - a.redF()) * t),
                          static_cast<float>(a.greenF() + (b.greenF() - a.greenF()) * t),
                          static_cast<float>(a.blueF() + (b.blueF() - a.blueF()) * t),
                          static_cast<float>(a.alphaF() + (b.alphaF() - a.alphaF()) * t));
}

QColor shade(const QColor& colour, double amount) {  // < 0 darker, > 0 lighter
  return amount < 0 ? mix(colour, Qt::black, -amount) : mix(colour, Qt::white, amount);
}

// Polished or brushed metal across `rect` in one direction: dark edges where the band turns away,
// bright streaks where it catches the light, the base colour between.
void fillMetal(QPainter& painter, const QPainterPath& path, const QRectF& rect, const QColor& base, bool horizontal,
               bool glossy) {
  QLinearGradient gradient = horizontal ? QLinearGradient(rect.topLeft(), rect.topRight())
                                        : QLinearGradient(rect.topLeft(), rect.bottomLeft());
  const double streak = glossy ? 0.42 : 0.32;
  gradient.setColorAt(0.000, shade(base, -0.45));
  gradient.setColorAt(0.010, shade(base, -0.10));
  gradient.setColorAt(0.022, shade(base, streak));
  gradient.setColorAt(0.040, shade(base, -0.06));
  gradient.setColorAt(0.120, base);
  gradient.setColorAt(0.500, shade(base, 0.06));
  gradient.setColorAt(0.880, base);
  gradient.setColorAt(0.960, shade(base, -0.10));
  gradient.setColorAt(0.978, shade(base, streak * 0.7));
  gradient.setColorAt(0.990, shade(base, -0.15));
  gradient.setColorAt(1.000, shade(base, -0.50));
  painter.fillPath(path, gradient);

  // Light from above: the upper band brighter, the lower one in shadow.
  QLinearGradient light = horizontal ? QLinearGradient(rect.topLeft(), rect.bottomLeft())
                                     : QLinearGradient(rect.topLeft(), rect.topRight());
  light.setColorAt(0.0, QColor(255, 255, 255, glossy ? 90 : 70));
  light.setColorAt(0.03, QColor(255, 255, 255, 0));
  light.setColorAt(0.97, QColor(0, 0, 0, 0));
  light.setColorAt(1.0, QColor(0, 0, 0, 90));
  painter.fillPath(path, light);
}

// A side button standing out of the body edge: `outer` is the part outside the body.
void drawButton(QPainter& painter, QRectF rect, const QColor& base, bool vertical) {
  const double radius = std::min(rect.width(), rect.height()) * 0.45;
  QPainterPath path = roundedRect(rect, radius);
  fillMetal(painter, path, rect, shade(base, -0.04), !vertical, false);
  painter.setPen(QPen(QColor(0, 0, 0, 80), std::max(1.0, std::min(rect.width(), rect.height()) * 0.08)));
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(path);
  painter.setPen(Qt::NoPen);
}

void drawLens(QPainter& painter, QPointF centre, double radius) {
  QRadialGradient lens(centre, radius, centre - QPointF(radius * 0.35, radius * 0.35));
  lens.setColorAt(0.0, QColor(0x3a, 0x44, 0x5c));
  lens.setColorAt(0.45, QColor(0x12, 0x16, 0x22));
  lens.setColorAt(1.0, QColor(0x05, 0x05, 0x08));
  painter.setBrush(lens);
  painter.setPen(QPen(QColor(0x2a, 0x2a, 0x2e), std::max(1.0, radius * 0.18)));
  painter.drawEllipse(centre, radius, radius);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(255, 255, 255, 110));
  painter.drawEllipse(centre - QPointF(radius * 0.3, radius * 0.3), radius * 0.18, radius * 0.18);
}

QColor frontColour(bool white) {
  return white ? QColor(0xf6, 0xf6, 0xf3) : QColor(0x0b, 0x0b, 0x0c);
}

void fillFront(QPainter& painter, const QPainterPath& glass, const QRectF& rect, bool white) {
  QLinearGradient gradient(rect.topLeft(), rect.bottomLeft());
  if (white) {
    gradient.setColorAt(0.0, QColor(0xfa, 0xfa, 0xf8));
    gradient.setColorAt(1.0, QColor(0xec, 0xec, 0xe8));
  } else {
    gradient.setColorAt(0.0, QColor(0x16, 0x16, 0x18));
    gradient.setColorAt(1.0, QColor(0x07, 0x07, 0x08));
  }
  painter.fillPath(glass, gradient);
  // A faint diagonal reflection across the glass.
  QLinearGradient sheen(rect.topLeft(), rect.bottomRight());
  sheen.setColorAt(0.0, QColor(255, 255, 255, 0));
  sheen.setColorAt(0.28, QColor(255, 255, 255, white ? 0 : 14));
  sheen.setColorAt(0.42, QColor(255, 255, 255, 0));
  painter.fillPath(glass, sheen);
  // The glass edge where it meets the metal band.
  painter.setPen(QPen(white ? QColor(0, 0, 0, 50) : QColor(255, 255, 255, 28), std::max(1.0, rect.width() * 0.0015)));
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(glass);
  painter.setPen(Qt::NoPen);
}

// ---------------------------------------------------------------- geometry of a device

struct Geometry {
  QSize canvas;
  QRectF body;
  QRectF screen;
  double bodyRadius = 0;
  double band = 0;        // width of the visible metal band
  double protrusion = 0;  // how far buttons stand out
};

Geometry geometry(const FrameStyle& style, double sideMm, double topMm, double bodyRadiusMm, double bandMm,
                  double protrusionMm) {
  const double ppm = style.pixelsPerMillimetre;
  const int side = static_cast<int>(std::lround(sideMm * ppm));
  const int top = static_cast<int>(std::lround(topMm * ppm));
  const int out = std::max(2, static_cast<int>(std::lround(protrusionMm * ppm)));
  Geometry g;
  g.canvas = QSize(style.screen.width() + 2 * (side + out), style.screen.height() + 2 * (top + out));
  g.body = QRectF(out, out, g.canvas.width() - 2 * out, g.canvas.height() - 2 * out);
  g.screen = QRectF(out + side, out + top, style.screen.width(), style.screen.height());
  g.bodyRadius = bodyRadiusMm * ppm;
  g.band = std::max(2.0, bandMm * ppm);
  g.protrusion = out;
  return g;
}

void drawBody(QPainter& painter, const FrameStyle& style, const Geometry& g) {
  fillMetal(painter, roundedRect(g.body, g.bodyRadius), g.body, style.body, true, style.glossy);
  const QRectF glassRect = g.body.adjusted(g.band, g.band, -g.band, -g.band);
  fillFront(painter, roundedRect(glassRect, g.bodyRadius - g.band), glassRect, style.whiteFront);
}

// Clears the screen opening: fully transparent inside, the exact size and corner radius of the screen.
void clearOpening(QPainter& painter, const FrameStyle& style, const Geometry& g) {
  // A black display border around the panel, as under real glass.
  if (!style.whiteFront) {
    const double border = std::max(2.0, 0.35 * style.pixelsPerMillimetre);
    painter.fillPath(roundedRect(g.screen.adjusted(-border, -border, border, border), style.cornerRadius + border),
                     QColor(0, 0, 0));
  }
  painter.save();
  painter.setCompositionMode(QPainter::CompositionMode_Clear);
  painter.fillPath(roundedRect(g.screen, style.cornerRadius), Qt::transparent);
  painter.restore();
}

// Buttons along a side. `from` and `to` are fractions of the body's length along that side.
enum class Edge { left, right, top };
void button(QPainter& painter, const Geometry& g, const QColor& colour, Edge edge, double from, double to) {
  const double depth = g.protrusion + 6;
  QRectF rect;
  switch (edge) {
    case Edge::left:
      rect = QRectF(g.body.left() - g.protrusion, g.body.top() + from * g.body.height(), depth,
                    (to - from) * g.body.height());
      break;
    case Edge::right:
      rect = QRectF(g.body.right() + g.protrusion - depth, g.body.top() + from * g.body.height(), depth,
                    (to - from) * g.body.height());
      break;
    case Edge::top:
      rect = QRectF(g.body.left() + from * g.body.width(), g.body.top() - g.protrusion, (to - from) * g.body.width(),
                    depth);
      break;
  }
  drawButton(painter, rect, colour, edge != Edge::top);
}

void drawHomeButton(QPainter& painter, const FrameStyle& style, QPointF centre, double radius) {
  const QColor front = frontColour(style.whiteFront);
  if (style.legacyHomeButton) {
    // A shallow dish with the rounded-square mark.
    QRadialGradient dish(centre, radius, centre + QPointF(0, radius * 0.4));
    dish.setColorAt(0.0, shade(front, style.whiteFront ? -0.03 : 0.06));
    dish.setColorAt(0.85, shade(front, style.whiteFront ? -0.08 : 0.02));
    dish.setColorAt(1.0, shade(front, style.whiteFront ? -0.22 : 0.16));
    painter.setBrush(dish);
    painter.setPen(
        QPen(style.whiteFront ? QColor(0, 0, 0, 60) : QColor(255, 255, 255, 40), std::max(1.0, radius * 0.05)));
    painter.drawEllipse(centre, radius, radius);
    const double mark = radius * 0.62;
    painter.setBrush(Qt::NoBrush);
    painter.setPen(
        QPen(style.whiteFront ? QColor(0, 0, 0, 90) : QColor(255, 255, 255, 90), std::max(1.0, radius * 0.06)));
    painter.drawPath(roundedRect(QRectF(centre.x() - mark / 2, centre.y() - mark / 2, mark, mark), mark * 0.25));
  } else {
    // A flat sapphire button inside a ring of the body's metal.
    const QRectF ring(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
    QPainterPath ringPath;
    ringPath.addEllipse(ring);
    // Lit from above: bright at the top of the ring, in shadow at the bottom.
    QLinearGradient ringLight(ring.topLeft(), ring.bottomLeft());
    ringLight.setColorAt(0.0, shade(style.body, 0.35));
    ringLight.setColorAt(0.5, style.body);
    ringLight.setColorAt(1.0, shade(style.body, -0.25));
    painter.fillPath(ringPath, ringLight);
    const double inner = radius * 0.9;
    QRadialGradient glass(centre, inner, centre - QPointF(0, inner * 0.5));
    glass.setColorAt(0.0, shade(front, style.whiteFront ? 0.0 : 0.10));
    glass.setColorAt(1.0, shade(front, style.whiteFront ? -0.06 : 0.02));
    painter.setBrush(glass);
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(centre, inner, inner);
  }
  painter.setPen(Qt::NoPen);
}

void drawEarpiece(QPainter& painter, const FrameStyle& style, QPointF centre, double width, double height) {
  const QRectF rect(centre.x() - width / 2, centre.y() - height / 2, width, height);
  QLinearGradient grille(rect.topLeft(), rect.bottomLeft());
  grille.setColorAt(0.0, QColor(0x05, 0x05, 0x05));
  grille.setColorAt(1.0, style.whiteFront ? QColor(0x55, 0x55, 0x55) : QColor(0x2a, 0x2a, 0x2c));
  painter.setBrush(grille);
  painter.setPen(
      QPen(style.whiteFront ? QColor(0, 0, 0, 70) : QColor(255, 255, 255, 30), std::max(1.0, height * 0.12)));
  painter.drawPath(roundedRect(rect, height / 2));
  painter.setPen(Qt::NoPen);
}

// ---------------------------------------------------------------- shapes

QImage phoneWithHomeButton(const FrameStyle& style) {
  const double ratio = static_cast<double>(style.screen.height()) / style.screen.width();
  const bool threeByTwo = ratio < 1.6;
  const Geometry g =
      geometry(style, threeByTwo ? 5.4 : 4.6, threeByTwo ? 20.2 : 17.6, threeByTwo ? 8.8 : 9.6, 1.0, 0.55);
  QImage image(g.canvas, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);

  const QColor metal = style.body;
  button(painter, g, metal, Edge::left, 0.150, 0.185);  // ring/silent switch
  button(painter, g, metal, Edge::left, 0.225, 0.280);  // volume up
  button(painter, g, metal, Edge::left, 0.305, 0.360);  // volume down
  if (style.powerOnTop) {
    button(painter, g, metal, Edge::top, 0.70, 0.84);
  } else {
    button(painter, g, metal, Edge::right, 0.215, 0.300);
  }
  drawBody(painter, style, g);

  const double ppm = style.pixelsPerMillimetre;
  const double topBezel = g.screen.top() - g.body.top();
  const QPointF ear(g.body.center().x(), g.body.top() + topBezel * 0.52);
  drawEarpiece(painter, style, ear, 10.0 * ppm, 1.3 * ppm);
  if (style.screen.width() > 320 || style.screen.height() > 480) {
    const bool besideEarpiece = style.screen.width() >= 750 || style.screen.height() == 960;
    drawLens(painter, besideEarpiece ? ear - QPointF(7.8 * ppm, 0) : ear - QPointF(0, 3.4 * ppm), 1.2 * ppm);
  }
  const double bottomBezel = g.body.bottom() - g.screen.bottom();
  drawHomeButton(painter, style, QPointF(g.body.center().x(), g.screen.bottom() + bottomBezel * 0.5), 5.5 * ppm);
  clearOpening(painter, style, g);
  return image;
}

// The notch: a black bay hanging from the top of the screen, with small fillets where it meets the edge.
QPainterPath notchPath(const QRectF& screen, double width, double depth, double fillet, double radius) {
  const double cx = screen.center().x();
  const double top = screen.top() - 2;  // reach into the border so no seam shows
  const double left = cx - width / 2;
  const double right = cx + width / 2;
  const double bottom = screen.top() + depth;
  QPainterPath path;
  path.moveTo(left - fillet, top);
  path.lineTo(left - fillet, screen.top());
  path.quadTo(left, screen.top(), left, screen.top() + fillet);
  path.lineTo(left, bottom - radius);
  path.quadTo(left, bottom, left + radius, bottom);
  path.lineTo(right - radius, bottom);
  path.quadTo(right, bottom, right, bottom - radius);
  path.lineTo(right, screen.top() + fillet);
  path.quadTo(right, screen.top(), right + fillet, screen.top());
  path.lineTo(right + fillet, top);
  path.closeSubpath();
  return path;
}

QImage phoneWithoutHomeButton(const FrameStyle& style) {
  const bool island = style.shape == DeviceShape::iPhoneDynamicIsland;
  const double ppm = style.pixelsPerMillimetre;
  const double side = island ? 2.7 : (style.wideBezel ? 5.2 : 4.1);
  const double screenRadiusMm = style.cornerRadius / ppm;
  const Geometry g = geometry(style, side, side, screenRadiusMm + side * 0.92, island ? 1.05 : 1.1, 0.55);
  QImage image(g.canvas, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);

  const QColor metal = style.body;
  button(painter, g, metal, Edge::left, 0.155, 0.185);   // silent switch or action button
  button(painter, g, metal, Edge::left, 0.225, 0.290);   // volume up
  button(painter, g, metal, Edge::left, 0.310, 0.375);   // volume down
  button(painter, g, metal, Edge::right, 0.225, 0.335);  // side button
  drawBody(painter, style, g);
  clearOpening(painter, style, g);

  const double point = style.screenScale;
  const QColor black(0, 0, 0);
  if (island) {
    const double width = 125.0 * point;
    const double height = 37.0 * point;
    const QRectF pill(g.screen.center().x() - width / 2, g.screen.top() + 11.0 * point, width, height);
    painter.fillPath(roundedRect(pill, height / 2), black);
    drawLens(painter, QPointF(pill.right() - height / 2, pill.center().y()), height * 0.26);
  } else {
    const double width = (style.narrowNotch ? 162.0 : 209.0) * point;
    const double depth = 30.0 * point;
    painter.fillPath(notchPath(g.screen, width, depth, 6.0 * point, 20.0 * point), black);
    const double grille = (style.narrowNotch ? 54.0 : 54.0) * point;
    const QPointF ear(g.screen.center().x(), g.screen.top() + (style.narrowNotch ? 6.0 : 9.0) * point);
    drawEarpiece(painter, style, ear, grille, 5.5 * point);
    drawLens(painter,
             QPointF(g.screen.center().x() + width * (style.narrowNotch ? 0.28 : 0.24), g.screen.top() + depth * 0.45),
             4.2 * point);
  }
  return image;
}

QImage tablet(const FrameStyle& style) {
  const double ppm = style.pixelsPerMillimetre;
  const bool homeButton = style.shape == DeviceShape::iPadHomeButton;
  Geometry g;
  if (homeButton) {
    const bool thinPro = style.screen.width() == 1668;  // the 10.5-inch generation
    const double side = style.mini ? 7.6 : (thinPro ? 6.9 : 10.0);
    const double top = thinPro ? 16.6 : 20.6;
    g = geometry(style, side, top, style.mini ? 9.5 : 11.5, 1.2, 0.5);
  } else {
    const double side = style.mini ? 8.9 : 8.6;
    g = geometry(style, side, side, style.cornerRadius / ppm + side * 0.96, 1.2, 0.5);
  }
  QImage image(g.canvas, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);

  const QColor metal = style.body;
  button(painter, g, metal, Edge::top, 0.80, 0.88);     // top button
  button(painter, g, metal, Edge::right, 0.085, 0.14);  // volume up
  button(painter, g, metal, Edge::right, 0.155, 0.21);  // volume down
  drawBody(painter, style, g);

  const double topBezel = g.screen.top() - g.body.top();
  const QPointF cameraTop(g.body.center().x(), g.body.top() + topBezel * (homeButton ? 0.5 : 0.55));
  const QPointF cameraSide(g.body.right() - (g.body.right() - g.screen.right()) * 0.55, g.body.center().y());
  drawLens(painter, style.cameraOnLongEdge ? cameraSide : cameraTop, (homeButton ? 1.3 : 1.1) * ppm);
  if (homeButton) {
    const double bottomBezel = g.body.bottom() - g.screen.bottom();
    drawHomeButton(painter, style, QPointF(g.body.center().x(), g.screen.bottom() + bottomBezel * 0.5), 5.6 * ppm);
  }
  clearOpening(painter, style, g);
  return image;
}

// A television on a stand, drawn landscape and then turned a quarter clockwise: the frame picture is
// portrait like every other, and a device whose screen is naturally landscape is shown turned by
// -pi/2 (a quarter counter-clockwise; a wide first frame is landscapeRight), which stands the set
// upright again. Space above the set balances the stand, so the screen stays in the centre.
QImage television(const FrameStyle& style) {
  const QSize screen(style.screen.height(), style.screen.width());  // landscape
  const double unit = screen.width() / 1000.0;
  const int bezel = std::max(6, static_cast<int>(std::lround(11 * unit)));
  const int standHeight = static_cast<int>(std::lround(70 * unit));
  const QSize canvas(screen.width() + 2 * bezel, screen.height() + 2 * bezel + 2 * standHeight);
  QImage image(canvas, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);

  const QRectF set(0, standHeight, canvas.width(), screen.height() + 2 * bezel);
  const QRectF screenRect(bezel, standHeight + bezel, screen.width(), screen.height());

  // Stand: a neck and a flat foot of brushed dark metal.
  const QColor standColour(0x3a, 0x3a, 0x3d);
  const double neckWidth = 60 * unit;
  const QRectF neck(set.center().x() - neckWidth / 2, set.bottom() - 4, neckWidth, standHeight * 0.66 + 6);
  fillMetal(painter, roundedRect(neck, 2 * unit), neck, standColour, true, false);
  const QRectF foot(set.center().x() - 170 * unit, set.bottom() + standHeight * 0.66, 340 * unit, standHeight * 0.30);
  fillMetal(painter, roundedRect(foot, foot.height() * 0.4), foot, standColour, false, false);
  // The little box beside the foot.
  const QRectF box(foot.right() + 40 * unit, set.bottom() + standHeight * 0.58, 98 * unit, standHeight * 0.38);
  QLinearGradient boxShade(box.topLeft(), box.bottomLeft());
  boxShade.setColorAt(0.0, QColor(0x2e, 0x2e, 0x31));
  boxShade.setColorAt(0.12, QColor(0x18, 0x18, 0x1a));
  boxShade.setColorAt(1.0, QColor(0x08, 0x08, 0x09));
  painter.fillPath(roundedRect(box, box.height() * 0.22), boxShade);

  // The set: a thin dark rim of metal and a black glass border.
  const double radius = 6 * unit;
  fillMetal(painter, roundedRect(set, radius), set, style.body, true, false);
  const double rim = std::max(2.0, 2.2 * unit);
  const QRectF glass = set.adjusted(rim, rim, -rim, -rim);
  fillFront(painter, roundedRect(glass, radius - rim), glass, false);

  Geometry g;
  g.screen = screenRect;
  FrameStyle square = style;
  square.cornerRadius = 0;
  square.whiteFront = false;
  clearOpening(painter, square, g);
  painter.end();
  return image.transformed(QTransform().rotate(90));
}

}  // namespace

FrameStyle frameStyle(const DeviceModel& model, DeviceFinish finish) {
  FrameStyle style;
  style.shape = model.shape();
  const auto pixels = model.screenPixelSize();
  style.screen = QSize(static_cast<int>(pixels.width), static_cast<int>(pixels.height));
  style.cornerRadius = model.screenCornerRadius();
  style.pixelsPerMillimetre = model.pixelsPerInch() / 25.4;
  style.screenScale = model.screenScale();
  style.body = bodyColour(model, finish);
  const auto whites = model.whiteFrontFinishes();
  style.whiteFront = std::find(whites.begin(), whites.end(), finish) != whites.end();
  const std::string& name = model.productName;
  style.mini = has(name, "mini") && model.family() == DeviceFamily::iPad;
  style.powerOnTop = style.shape == DeviceShape::iPhoneHomeButton && pixels.height <= 1136;
  style.narrowNotch = has(name, "13") || has(name, "14");
  style.wideBezel = pixels.width == 828;
  style.glossy = finish == DeviceFinish::special && style.shape != DeviceShape::iPhoneDynamicIsland;

  const auto index = catalogIndex(model.modelID);
  const int slot = index ? index->slot : 0;
  switch (model.family()) {
    case DeviceFamily::iPhone:
      style.legacyHomeButton = slot <= 6;  // before Touch ID
      break;
    case DeviceFamily::iPod:
      style.legacyHomeButton = true;
      break;
    case DeviceFamily::iPad:
      style.legacyHomeButton = slot <= 6;
      // iPad (10th generation), iPad Air (M2) and iPad Pro (M4) have the camera on the landscape edge.
      style.cameraOnLongEdge = slot >= 32;
      break;
    default:
      break;
  }
  return style;
}

QImage drawFrame(const FrameStyle& style) {
  switch (style.shape) {
    case DeviceShape::iPhoneHomeButton:
      return phoneWithHomeButton(style);
    case DeviceShape::iPhoneHomeButtonless:
    case DeviceShape::iPhoneDynamicIsland:
      return phoneWithoutHomeButton(style);
    case DeviceShape::iPadHomeButton:
    case DeviceShape::iPadHomeButtonless:
      return tablet(style);
    case DeviceShape::appleTV:
      return television(style);
    case DeviceShape::vision:
      return {};
  }
  return {};
}

QImage contactSheet(const std::vector<ContactSheetItem>& items, int columns, QSize cell) {
  const int labelHeight = 28;
  const int rows = (static_cast<int>(items.size()) + columns - 1) / columns;
  QImage sheet(columns * cell.width(), std::max(1, rows) * (cell.height() + labelHeight),
               QImage::Format_ARGB32_Premultiplied);
  sheet.fill(QColor(0xe4, 0xe6, 0xea));
  QPainter painter(&sheet);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  QFont font = painter.font();
  font.setPixelSize(10);
  painter.setFont(font);
  for (std::size_t i = 0; i < items.size(); ++i) {
    const int column = static_cast<int>(i) % columns;
    const int row = static_cast<int>(i) / columns;
    const QRect box(column * cell.width(), row * (cell.height() + labelHeight), cell.width(), cell.height());
    // A screen stand-in behind each picture shows where the opening is.
    const QImage& image = items[i].image;
    if (!image.isNull()) {
      const QSize fitted = image.size().scaled(box.size() - QSize(8, 8), Qt::KeepAspectRatio);
      const QRect target(box.center() - QPoint(fitted.width() / 2, fitted.height() / 2), fitted);
      const double scale = static_cast<double>(fitted.width()) / image.width();
      const QSizeF opening = items[i].screen * scale;
      const QRectF screenRect(QRectF(target).center() - QPointF(opening.width() / 2, opening.height() / 2), opening);
      QLinearGradient wallpaper(screenRect.topLeft(), screenRect.bottomRight());
      wallpaper.setColorAt(0.0, QColor(0x3b, 0x6f, 0xc4));
      wallpaper.setColorAt(1.0, QColor(0xc4, 0x5b, 0x9a));
      painter.fillRect(screenRect, wallpaper);
      painter.drawImage(target, image);
    }
    painter.setPen(QColor(0x20, 0x20, 0x20));
    painter.drawText(QRect(box.left() + 2, box.bottom(), box.width() - 4, labelHeight),
                     Qt::AlignHCenter | Qt::AlignTop | Qt::TextWrapAnywhere, QString::fromStdString(items[i].label));
  }
  return sheet;
}

}  // namespace rimlo::tools

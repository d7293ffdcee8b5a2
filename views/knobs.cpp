/*
 * Paints the collimation display and turns mouse and keys into its settings. Each paint redraws
 * everything into a fresh image through DrawItem, which also recomputes turn and selectedKnob from
 * the offset, the knob angle, the camera angle and the advice flag, so those two members are
 * current only after a paint. A left drag turns the knob ring, a right drag turns the camera, and
 * Ctrl+F4 toggles advice. Each of these changes is written to the profile at once, where the
 * dialog reads it back.
 */
#include "views/knobs.h"

#include "engine/image/c_number.h"
#include "platform/profile/profile.h"
#include "views/knob_advice.h"
#include "views/view_host.h"

#include <QFont>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygonF>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

constexpr double kPi = std::numbers::pi;

// "Arial" at `tenths` tenths of a point, never below 1 point.
QFont KnobFont(double tenths)
{
    QFont font(QStringLiteral("Arial"));
    font.setStyleHint(QFont::SansSerif);
    font.setPointSizeF(std::max(1.0, tenths / 10));
    return font;
}

// Each write opens the program's profile anew.
void WriteSetting(const char* name, const std::string& value)
{
    Profile profile(kProgramName);
    profile.Write(name, value);
}

}  // namespace

CKnobs::CKnobs(QWidget* parent) : QWidget(parent)
{
    // The painted image covers the whole widget, so Qt need not clear it first; strong focus lets
    // the widget receive Ctrl+F4.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
}

QImage CKnobs::DrawItem(const QSize& size)
{
    const int w = std::max(size.width(), 1);
    const int h = std::max(size.height(), 1);
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::black);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, false);

    // Sizes for a 400 x 400 widget: R is 200 and r is 50, giving knob labels at 40 pt, chip text
    // at 20 pt and offset text at 35 pt.
    const int d = std::min(w, h);
    const int R = d / 2;
    const int r = R / 4;
    p.setPen(Qt::black);
    p.setBrush(QColor(128, 128, 128));
    p.drawEllipse(QRect(0, 0, d - 1, d - 1));

    const QFont font = KnobFont(8.0 * r);
    QFont chipFont = font;
    chipFont.setPointSizeF(std::max(1.0, font.pointSizeF() / 2));
    p.setBrush(Qt::NoBrush);
    p.setBackgroundMode(Qt::TransparentMode);

    if (advice) {
        const double c = cameraAngle;
        const double cx = w / 2, cy = h / 2;
        // Rotates (x, y), with y upward, by the camera angle about the centre and flips y for the
        // screen, so the chip frame and its label turn with the camera.
        auto rotated = [&](double x, double y) {
            return QPointF(cx + x * std::cos(c) - y * std::sin(c), cy - (x * std::sin(c) + y * std::cos(c)));
        };
        const double fx = 3 * r, fy = R / 2;
        const QPolygonF frame{rotated(-fx, fy), rotated(fx, fy), rotated(fx, -fy), rotated(-fx, -fy)};
        p.setPen(Qt::black);
        p.drawPolygon(frame);
        p.setFont(chipFont);
        const QString top = QStringLiteral("Top of Chip");
        const QFontMetrics metrics = p.fontMetrics();
        const QPointF anchor = rotated(-metrics.horizontalAdvance(top) / 2, R / 2 - 5);
        p.save();
        p.translate(anchor);
        p.rotate(-c * 180 / kPi);
        p.setPen(QColor(64, 64, 64));
        p.drawText(QPointF(0, metrics.ascent()), top);
        p.restore();
    }

    // With advice on, the arrow and the advice both use the offset direction turned by the camera
    // angle; with advice off, the arrow shows the raw offset and no knob is advised.
    double theta = OffsetDirection(offsetX, offsetY);
    if (advice)
        theta += cameraAngle;
    theta = WrapAngle(theta);
    p.setFont(font);
    QPen cyan(QColor(0, 255, 255), 5, Qt::SolidLine, Qt::RoundCap);
    p.setPen(cyan);
    p.drawLine(QPoint(R, R), QPoint(int(R + 0.95 * R * std::cos(theta)), int(R - 0.95 * R * std::sin(theta))));

    // turn and selectedKnob are cleared on every paint, so a display with advice off shows no turn
    // arrows.
    std::fill(std::begin(turn), std::end(turn), 0);
    selectedKnob = -1;
    if (advice) {
        const KnobAdvice a = ComputeKnobAdvice(offsetX, offsetY, theta, knobAngle, knobPulls, alternate);
        std::copy(std::begin(a.turn), std::end(a.turn), std::begin(turn));
        selectedKnob = a.selectedKnob;
    }

    const QPen white(Qt::white, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    for (int i = 0; i < 3; ++i) {
        const double a = KnobPositionAngle(i, knobAngle);
        // The knobs sit on a circle of radius two thirds of R around the disc's centre.
        const int kx = int(R + 2.0 / 3 * R * std::cos(a));
        const int ky = int(R - 2.0 / 3 * R * std::sin(a));
        // No knob is lit while the result is stale. In alternate mode the two knobs other than the
        // selected one are lit; otherwise only the selected knob is lit.
        const bool lit = selectedKnob >= 0 && !stale && (alternate < 0 ? i != selectedKnob : i == selectedKnob);
        p.setPen(Qt::black);
        p.setBrush(lit ? QColor(128, 0, 0) : QColor(Qt::black));
        p.drawEllipse(QPoint(kx, ky), r, r);
        p.setBrush(Qt::NoBrush);
        p.setPen(Qt::white);
        p.drawText(QRect(kx - r, ky - r, 2 * r, 2 * r), Qt::AlignCenter | Qt::TextSingleLine, knobNames[i]);
        if (turn[i] != 0) {
            const int q = int(0.3 * R);
            const int hh = q - r;
            p.setPen(white);
            // The arc is the lower half of a circle of radius 0.3 R around the knob, with angles
            // given in sixteenths of a degree. The arrowhead goes at the arc's right end for a
            // positive turn and at its left end for a negative one.
            p.drawArc(QRect(kx - q, ky - q, 2 * q, 2 * q), 180 * 16, 180 * 16);
            const QPoint t(turn[i] > 0 ? kx + q : kx - q, ky);
            const QPoint head[3] = {QPoint(t.x() - hh, t.y() - hh), t, QPoint(t.x() + hh, t.y() - hh)};
            p.drawPolyline(head, 3);
        }
    }

    p.setFont(KnobFont(7.0 * r));
    p.setBackgroundMode(Qt::OpaqueMode);
    p.setBackground(QColor(96, 96, 96));
    p.setPen(Qt::white);
    // s is half the side of the square inscribed in the circle of radius R - 2r; R 200 and r 50
    // give s = 70.
    const int s = int(std::sqrt((R - 2.0 * r) * (R - 2.0 * r) * 0.5));
    p.drawText(QRect(R - s, R - s, 2 * s, 2 * s), Qt::AlignCenter | Qt::TextSingleLine,
               QString::fromStdString(KnobOffsetText(offsetX, offsetY, scale)));
    return image;
}

void CKnobs::paintEvent(QPaintEvent*)
{
    const QImage image = DrawItem(size());
    QPainter painter(this);
    painter.drawImage(0, 0, image);
}

void CKnobs::OnLButtonDown(const QPoint& pt)
{
    dragging = true;
    dragX = pt.x();
    dragY = pt.y();
}

void CKnobs::OnRButtonDown(const QPoint& pt)
{
    // A right press starts the same drag as a left press but marks it as turning the camera.
    OnLButtonDown(pt);
    cameraDrag = true;
}

void CKnobs::OnLButtonUp() { dragging = false; }

void CKnobs::OnRButtonUp()
{
    dragging = false;
    cameraDrag = false;
}

void CKnobs::OnMouseMove(const QPoint& pt)
{
    if (!dragging)
        return;
    // Each move adds the step from the last point, then writes the new angle to the profile right
    // away.
    const double step = KnobDragStep(dragX, dragY, pt.x(), pt.y(), width(), height());
    dragX = pt.x();
    dragY = pt.y();
    if (cameraDrag) {
        cameraAngle = float(WrapAngle(cameraAngle + step));
        WriteSetting("Camera Angle", CFormat("%lf", double(cameraAngle)));
    } else {
        knobAngle = WrapAngle(knobAngle + step);
        WriteSetting("Knob Position Angle", CFormat("%lf", knobAngle));
    }
    update();
}

bool CKnobs::OnKeyDown(int key, Qt::KeyboardModifiers modifiers)
{
    if (key != Qt::Key_F4 || !(modifiers & Qt::ControlModifier))
        return false;
    // Marking the display stale keeps the knobs unlit until the next result arrives.
    advice = advice ? 0 : 1;
    stale = true;
    update();
    WriteSetting("Collimation Knob Advice", CFormat("%d", advice));
    return true;
}

void CKnobs::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        OnLButtonDown(event->position().toPoint());
    else if (event->button() == Qt::RightButton)
        OnRButtonDown(event->position().toPoint());
}

void CKnobs::mouseMoveEvent(QMouseEvent* event) { OnMouseMove(event->position().toPoint()); }

void CKnobs::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        OnLButtonUp();
    else if (event->button() == Qt::RightButton)
        OnRButtonUp();
}

void CKnobs::keyPressEvent(QKeyEvent* event)
{
    if (!OnKeyDown(event->key(), event->modifiers()))
        QWidget::keyPressEvent(event);
}

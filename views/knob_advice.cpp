/*
 * Works out the collimation viewer's geometry as plain functions that keep no state between calls:
 * the direction of an offset, angles brought into 0 .. 2 pi, where each of the three knobs sits,
 * which knob to turn which way, the offset's text, and the angle step of a mouse drag.
 * ComputeKnobAdvice builds on KnobPositionAngle and expects a direction derived from
 * OffsetDirection.
 */
#include "views/knob_advice.h"

#include "engine/image/c_number.h"

#include <cmath>
#include <numbers>

namespace {
constexpr double kPi = std::numbers::pi;
constexpr double kTwoPi = 2 * std::numbers::pi;
}  // namespace

double OffsetDirection(double x, double y)
{
    if (x == 0)
        return y >= 0 ? kPi / 2 : 3 * kPi / 2;
    if (y == 0)
        return x > 0 ? 0 : kPi;
    // a is the angle to the x axis within the first quadrant, then moved into the offset's own
    // quadrant: (-1, 1) gives 3 pi / 4 and (1, -1) gives 7 pi / 4.
    const double a = std::atan(std::fabs(y / x));
    if (x > 0)
        return y > 0 ? a : kTwoPi - a;
    return y > 0 ? kPi - a : kPi + a;
}

double WrapAngle(double angle)
{
    if (!std::isfinite(angle))
        return 0;
    angle = std::fmod(angle, kTwoPi);
    if (angle < 0)
        angle += kTwoPi;
    // Adding 2 pi to a tiny negative remainder can round to exactly 2 pi, so that case is folded
    // to 0 to keep the result below 2 pi.
    if (angle >= kTwoPi)
        angle = 0;
    return angle;
}

double KnobPositionAngle(int i, double knobAngle) { return i * kTwoPi / 3 + knobAngle + kPi / 2; }

KnobAdvice ComputeKnobAdvice(double offsetX, double offsetY, double direction, double knobAngle, int knobPulls,
                             int alternate)
{
    KnobAdvice advice;
    const double d = std::sqrt(offsetX * offsetX + offsetY * offsetY);
    const double dx = d * std::cos(direction);
    const double dy = d * std::sin(direction);
    double best = 1e99;
    int choice = 0;
    // Keeps whichever knob angle lies nearest to any target; on a tie the earlier knob stays. With
    // knobAngle 0, A sits at pi / 2, B at 7 pi / 6 and C at 11 pi / 6, so an offset pointing
    // straight up picks A, turn +1 when knobPulls is non-zero. The 2 pi target catches a knob
    // sitting just below 2 pi for an offset along the x axis.
    auto consider = [&](double a, double target, int signedChoice) {
        const double distance = std::fabs(a - target);
        if (distance < best) {
            best = distance;
            choice = signedChoice;
        }
    };
    for (int i = 0; i < 3; ++i) {
        double a = KnobPositionAngle(i, knobAngle);
        for (int guard = 0; a >= kTwoPi && guard < 64; ++guard)
            a -= kTwoPi;
        const int k = i + 1;
        if (std::fabs(dx) < std::fabs(dy)) {
            consider(a, kPi / 2, dy >= 0 ? k : -k);
            consider(a, 3 * kPi / 2, dy < 0 ? k : -k);
        } else if (offsetX != 0 || offsetY != 0) {
            consider(a, 0, dx >= 0 ? k : -k);
            consider(a, kPi, dx < 0 ? k : -k);
            consider(a, kTwoPi, dx >= 0 ? k : -k);
        }
    }
    if (choice == 0)
        return advice;
    const int selected = std::abs(choice) - 1;
    int turn = choice > 0 ? 1 : -1;
    if (knobPulls == 0)
        turn = -turn;
    advice.selectedKnob = selected;
    advice.turn[selected] = turn;
    if (alternate < 0) {
        for (int i = 0; i < 3; ++i)
            advice.turn[i] = i == selected ? 0 : -turn;
    }
    return advice;
}

std::string KnobOffsetText(double offsetX, double offsetY, double scale)
{
    const double d = std::sqrt(offsetX * offsetX + offsetY * offsetY);
    if (scale > 0)
        return CFormat("%3.1lf\"", d * scale);
    return CFormat("%3.1lfpx", d);
}

double KnobDragStep(int px, int py, int x, int y, int w, int h)
{
    if (h <= 0)
        return 0;
    const int sx = x < w / 2 ? -1 : 1;
    const int sy = y < h / 2 ? 1 : -1;
    const double t = 2.0 * ((double(py) - y) * sx + (double(px) - x) * sy);
    return t * (kPi / 3) / h;
}

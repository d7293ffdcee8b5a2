// The collimation viewer's arithmetic: the direction of the optical axis' offset, which of the three
// collimation knobs to turn which way, the offset's text, and the geometry of a mouse drag that
// turns the knobs or the camera. Plain functions; CKnobs paints what they return.
#pragma once

#include <string>

// Angle of (offsetX, offsetY) in 0 .. 2 pi (y upward); an offset of (0, 0) points up (pi / 2).
double OffsetDirection(double offsetX, double offsetY);
// An angle brought into 0 .. 2 pi.
double WrapAngle(double angle);
// Position angle of knob i (0, 1, 2) when knob A sits at `knobAngle`: i x 2 pi / 3 + knobAngle + pi / 2.
double KnobPositionAngle(int i, double knobAngle);

struct KnobAdvice {
    int turn[3] = {0, 0, 0};  // +1, -1, or 0 for none
    int selectedKnob = -1;    // the knob the advice names, -1 none
};
// The advice for an offset whose arrow points along `direction` (OffsetDirection plus the camera
// angle): the knob nearest to the axis of the larger error component, its turn (negated when the
// knobs push instead of pull), and with `alternate` negative the turn given to the other two knobs
// the opposite way instead. An offset of exactly (0, 0) gives no advice.
KnobAdvice ComputeKnobAdvice(double offsetX, double offsetY, double direction, double knobAngle, int knobPulls,
                             int alternate);

// The offset as the viewer shows it: "%3.1lf" of the distance times `scale` followed by the arcsecond
// sign when `scale` > 0, else the distance in pixels with "px".
std::string KnobOffsetText(double offsetX, double offsetY, double scale);

// The angle step of a drag from (px, py) to (x, y) on a w x h display: radians to add to the knob or
// camera angle.
double KnobDragStep(int px, int py, int x, int y, int w, int h);

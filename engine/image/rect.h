// A platform rectangle: (left, top, right, bottom) in pixels, right and bottom exclusive.
#pragma once

struct Rect {
    int left;
    int top;
    int right;
    int bottom;

    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    // Empty when it holds no pixel (right <= left or bottom <= top).
    bool IsEmpty() const { return right <= left || bottom <= top; }
};

// The program's text renderer: draws a text with Qt into an offscreen image, without
// antialiasing, so that StampText gets hard-edged glyphs. Install one at start-up with
// SetTextRenderer; it must be used on the thread that runs the QGuiApplication.
#pragma once

#include "engine/image/text_renderer.h"

class QFont;

class QtTextRenderer : public TextRenderer {
public:
    bool RenderText(const std::string& text, const TextFont& font, TextMask& mask) override;

    // The Qt font standing for an engine font: face, pixel height, weight, no antialiasing.
    static QFont ToQFont(const TextFont& font);
};

// The hook through which the engine draws text into images. The engine knows no fonts or
// windowing system: the program installs a renderer at start-up (SetTextRenderer), and
// StampText composites what it renders.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A colour reference: 0x00BBGGRR, 8 bits per channel.
using ColorRef = uint32_t;
constexpr ColorRef MakeColorRef(int r, int g, int b)
{
    return ColorRef(r & 0xFF) | (ColorRef(g & 0xFF) << 8) | (ColorRef(b & 0xFF) << 16);
}
constexpr int ColorRefRed(ColorRef c) { return int(c & 0xFF); }
constexpr int ColorRefGreen(ColorRef c) { return int((c >> 8) & 0xFF); }
constexpr int ColorRefBlue(ColorRef c) { return int((c >> 16) & 0xFF); }

// A font as the drawing code names it: face name, character height in pixels, weight
// (400 normal, 700 bold).
struct TextFont {
    std::string family;
    int pixelHeight = 16;
    int weight = 400;

    // A font given in tenths of a point on a 96-dots-per-inch screen (180 = 18 points = 24 pixels).
    static TextFont FromPointSize(const std::string& family, int tenthsOfPoint, int weight = 400)
    {
        return TextFont{family, (tenthsOfPoint * 96 + 360) / 720, weight};
    }
};

// A rendered single line of text: width x height bytes, row after row from the top;
// non-zero where the text covers the pixel, 0 for the background.
struct TextMask {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> coverage;
};

class TextRenderer {
public:
    virtual ~TextRenderer() = default;
    // Renders text on one line (no prefix or mnemonic processing) in the font, into a box as
    // large as the text's extent. False when the text cannot be rendered.
    virtual bool RenderText(const std::string& text, const TextFont& font, TextMask& mask) = 0;
};

// The program's renderer; null until one is installed (StampText then draws nothing).
// The renderer is not owned and must outlive its use.
void SetTextRenderer(TextRenderer* renderer);
TextRenderer* GetTextRenderer();

/*
 * Renders a UTF-8 string as a one-line, two-level coverage mask for the engine's TextRenderer
 * interface. ToQFont turns the engine font into a Qt font with its size and weight clamped and
 * antialiasing off. RenderText measures the line with that font, paints white text on black into
 * an RGB32 image of exactly that size, and then thresholds each pixel into the mask. Nothing is
 * kept between calls.
 */
#include "platform/text/qt_text_renderer.h"

#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QString>

#include <algorithm>

namespace {

// Boxes larger than this are not rendered (no label needs them; it bounds the allocation).
constexpr int kMaxBoxSide = 16384;

}  // namespace

// Out-of-range values are clamped rather than rejected: a pixelHeight of 0 becomes 1, and a weight
// of 5000 becomes 1000.
QFont QtTextRenderer::ToQFont(const TextFont& font)
{
    QFont f(QString::fromStdString(font.family));
    f.setPixelSize(std::clamp(font.pixelHeight, 1, 4096));
    f.setWeight(QFont::Weight(std::clamp(font.weight, 1, 1000)));
    f.setStyleStrategy(QFont::NoAntialias);
    f.setHintingPreference(QFont::PreferFullHinting);
    return f;
}

bool QtTextRenderer::RenderText(const std::string& text, const TextFont& font, TextMask& mask)
{
    const QString qtext = QString::fromUtf8(text.data(), qsizetype(text.size()));
    const QFont qfont = ToQFont(font);
    // The single-line extent: advance width of the text and the font's full line height;
    // '&' is an ordinary character here.
    const QSize extent = QFontMetrics(qfont).size(Qt::TextSingleLine, qtext);
    const int w = extent.width(), h = extent.height();
    // Empty text measures zero wide and returns false, so the mask is left untouched.
    if (w <= 0 || h <= 0 || w > kMaxBoxSide || h > kMaxBoxSide)
        return false;

    QImage box(w, h, QImage::Format_RGB32);
    if (box.isNull())
        return false;
    // The black background means any pixel that is not black has been touched by the glyphs.
    box.fill(Qt::black);
    {
        QPainter painter(&box);
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.setRenderHint(QPainter::TextAntialiasing, false);
        painter.setFont(qfont);
        painter.setPen(Qt::white);
        painter.drawText(QRect(0, 0, w, h), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, qtext);
    }

    mask.width = w;
    mask.height = h;
    // The mask is row-major, with pixel (x, y) at y*w+x. For w = 10, pixel (3, 2) is at index 23.
    mask.coverage.assign(size_t(w) * size_t(h), 0);
    for (int y = 0; y < h; ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(box.constScanLine(y));
        uint8_t* out = mask.coverage.data() + size_t(y) * size_t(w);
        // Only the colour bytes are tested. Any lit pixel becomes 255 and the rest stay 0.
        for (int x = 0; x < w; ++x)
            out[x] = (row[x] & 0x00FFFFFFu) != 0 ? 255 : 0;
    }
    return true;
}

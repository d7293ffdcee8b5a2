// A paint device that records the texts painted on it, for tests that read a chart's labels as
// they are drawn.
#pragma once

#include <QPaintDevice>
#include <QPaintEngine>
#include <QPointF>
#include <QSize>

#include <algorithm>
#include <string>
#include <vector>

namespace testsupport {

class TextRecorder : public QPaintDevice {
public:
    struct Text {
        QPointF at;  // the start of the baseline
        std::string text;
        qreal width = 0;
        qreal ascent = 0, descent = 0;  // the line's extent above and below the baseline
    };
    explicit TextRecorder(QSize size) : size_(size), engine_(this) {}
    QPaintEngine* paintEngine() const override { return &engine_; }
    std::vector<Text> texts;

protected:
    int metric(PaintDeviceMetric m) const override
    {
        switch (m) {
        case PdmWidth:
            return size_.width();
        case PdmHeight:
            return size_.height();
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY:
            return 96;
        case PdmDepth:
            return 32;
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            return int(devicePixelRatioFScale());
        case PdmWidthMM:
            return size_.width() * 254 / 960;
        case PdmHeightMM:
            return size_.height() * 254 / 960;
        default:
            return 0;
        }
    }

private:
    class Engine : public QPaintEngine {
    public:
        explicit Engine(TextRecorder* owner) : QPaintEngine(QPaintEngine::AllFeatures), owner_(owner) {}
        bool begin(QPaintDevice*) override { return true; }
        bool end() override { return true; }
        void updateState(const QPaintEngineState&) override {}
        void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
        void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
        void drawPath(const QPainterPath&) override {}
        void drawRects(const QRectF*, int) override {}
        void drawRects(const QRect*, int) override {}
        void drawLines(const QLineF*, int) override {}
        void drawLines(const QLine*, int) override {}
        void drawEllipse(const QRectF&) override {}
        void drawPoints(const QPointF*, int) override {}
        void drawTextItem(const QPointF& p, const QTextItem& item) override
        {
            owner_->texts.push_back({p, item.text().toStdString(), item.width(), item.ascent(), item.descent()});
        }
        Type type() const override { return QPaintEngine::User; }

    private:
        TextRecorder* owner_;
    };
    QSize size_;
    mutable Engine engine_;
};

// A chart's Y labels: the texts that begin left of its plot with their baseline below the plot's
// top (the title's lies above it) and not below the row where its X labels begin (10 pixels below
// the plot), lowest on the device first.
inline std::vector<TextRecorder::Text> YLabelTexts(const TextRecorder& device, int plotLeft, int plotTop,
                                                   int plotBottom)
{
    std::vector<TextRecorder::Text> texts;
    for (const TextRecorder::Text& t : device.texts)
        if (t.at.x() < plotLeft && t.at.y() > plotTop && t.at.y() <= plotBottom + 10)
            texts.push_back(t);
    std::sort(texts.begin(), texts.end(), [](const auto& a, const auto& b) { return a.at.y() > b.at.y(); });
    return texts;
}

// The first of `texts` (lowest first) whose line runs into the line of the one above it, as
// "a" under "b"; empty when each line lies clear of the next.
inline std::string FirstOverlap(const std::vector<TextRecorder::Text>& texts)
{
    for (size_t i = 0; i + 1 < texts.size(); ++i)
        if (texts[i].at.y() - texts[i].ascent < texts[i + 1].at.y() + texts[i + 1].descent)
            return "\"" + texts[i].text + "\" under \"" + texts[i + 1].text + "\"";
    return {};
}

}  // namespace testsupport

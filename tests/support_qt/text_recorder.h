// A paint device that records the texts painted on it, for tests that read a chart's labels as
// they are drawn, and the checks of the Y labels that both programs' charts share.
#pragma once

#include <QPaintDevice>
#include <QPaintEngine>
#include <QPointF>
#include <QSize>

#include <gtest/gtest.h>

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

// Values of one chart series with their Y label format and step.
struct ChartValues {
    const char* format;
    double step;
    std::vector<double> values;
};

// The plot's left, top and bottom edges as a chart drew it.
struct PlotEdges {
    int left, top, bottom;
};

// A chart's Y labels as drawn on `device`: there are some, no label's line runs into the next
// one's, and where the plot is two lines tall there are at least two.
inline void ExpectClearYLabels(const TextRecorder& device, int plotLeft, int plotTop, int plotBottom)
{
    const std::vector<TextRecorder::Text> labels = YLabelTexts(device, plotLeft, plotTop, plotBottom);
    ASSERT_FALSE(labels.empty());
    EXPECT_EQ(FirstOverlap(labels), "");
    const double line = labels[0].ascent + labels[0].descent;
    if (plotBottom - plotTop >= 2 * line) {
        EXPECT_GE(labels.size(), 2u);
    }
}

// The same for a chart of each of `ranges` at each of `sizes`: `draw` fills the chart with the
// values, paints it on the device and returns where its plot lies.
template <class Draw>
void ExpectClearYLabelsAtEverySize(const std::vector<ChartValues>& ranges, const std::vector<QSize>& sizes,
                                   Draw draw)
{
    for (const ChartValues& r : ranges)
        for (const QSize& size : sizes) {
            SCOPED_TRACE(testing::Message() << r.values.front() << " to " << r.values.back() << " at "
                                            << size.width() << " x " << size.height());
            TextRecorder device(size);
            const PlotEdges plot = draw(r, device);
            ExpectClearYLabels(device, plot.left, plot.top, plot.bottom);
        }
}

}  // namespace testsupport

/*
 * Supplies screen measures either from an override set by SetScreenMetrics or from the Qt style
 * and primary screen, falling back to fixed values when those are missing; WindowSizeForClient
 * adds frame and caption around a client size.
 */
#include "platform/desktop/screen_metrics.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QStyle>

#include <optional>

namespace {

std::optional<ScreenMetrics>& Override()
{
    // Created on first use; it holds a value only while an override is set.
    static std::optional<ScreenMetrics> metrics;
    return metrics;
}

}  // namespace

ScreenMetrics GetScreenMetrics()
{
    if (Override())
        return *Override();
    ScreenMetrics m;
    m.captionHeight = 23;
    m.frameWidth = 4;
    if (QStyle* style = QApplication::style()) {
        const int caption = style->pixelMetric(QStyle::PM_TitleBarHeight);
        // A non-positive metric keeps the 23-pixel default.
        if (caption > 0)
            m.captionHeight = caption;
    }
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect all = screen->geometry();
        const QRect free = screen->availableGeometry();
        m.screenWidth = all.width();
        m.screenHeight = all.height();
        m.fullScreenWidth = free.width();
        // The caption is taken off the available height, at least 1 is kept: 1040 free pixels and
        // a 23-pixel caption give 1017.
        m.fullScreenHeight = std::max(1, free.height() - m.captionHeight);
    } else {
        m.screenWidth = m.fullScreenWidth = 1024;
        m.screenHeight = 768;
        m.fullScreenHeight = 768 - m.captionHeight;
    }
    return m;
}

void SetScreenMetrics(const ScreenMetrics* metrics)
{
    if (metrics)
        Override() = *metrics;
    else
        Override().reset();
}

QSize WindowSizeForClient(QSize client, const ScreenMetrics& m)
{
    // Client 800×600 with frame 4 and caption 23 gives 808×631.
    return {client.width() + 2 * m.frameWidth, client.height() + 2 * m.frameWidth + m.captionHeight};
}

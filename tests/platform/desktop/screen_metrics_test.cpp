/*
 * Checks that metrics set by a test are returned until cleared, after which real positive values
 * come back.
 */
#include "platform/desktop/screen_metrics.h"

#include <gtest/gtest.h>

TEST(ScreenMetricsTest, TestsFixTheMetricsAndWindowsGrowByFrameAndCaption)
{
    const ScreenMetrics fixed{1280, 1024, 23, 4, 1280, 977};
    SetScreenMetrics(&fixed);
    const ScreenMetrics m = GetScreenMetrics();
    EXPECT_EQ(m.screenWidth, 1280);
    EXPECT_EQ(m.fullScreenHeight, 977);
    // A 100 × 50 client gains 8 in width and 31 in height from these metrics.
    EXPECT_EQ(WindowSizeForClient(QSize(100, 50), m), QSize(108, 81));
    SetScreenMetrics(nullptr);
    const ScreenMetrics own = GetScreenMetrics();
    EXPECT_GT(own.screenWidth, 0);
    EXPECT_GT(own.captionHeight, 0);
    EXPECT_GT(own.fullScreenHeight, 0);
}

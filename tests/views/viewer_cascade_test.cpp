#include "views/viewer_cascade.h"

#include <gtest/gtest.h>

TEST(ViewerCascadeTest, StepsByACaptionAndWrapsBeforeTheScreenEdge)
{
    const ScreenMetrics m{1280, 1024, 23, 4, 1280, 977};
    QPoint cascade;
    EXPECT_EQ(NextViewerPosition(cascade, m), QPoint(23, 23));
    EXPECT_EQ(NextViewerPosition(cascade, m), QPoint(46, 46));
    EXPECT_EQ(NextViewerPosition(cascade, m), QPoint(69, 69));
    EXPECT_EQ(cascade, QPoint(69, 69));
    // 768 + y reaches 1024 at y = 256: the window after (253, 253) wraps.
    cascade = QPoint(253, 253);
    EXPECT_EQ(NextViewerPosition(cascade, m), QPoint(0, 0));
    EXPECT_EQ(NextViewerPosition(cascade, m), QPoint(23, 23));
    // On a screen narrower than 920 + c every step wraps.
    const ScreenMetrics small{900, 700, 23, 4, 900, 653};
    QPoint other;
    EXPECT_EQ(NextViewerPosition(other, small), QPoint(0, 0));
}

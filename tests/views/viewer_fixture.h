// Viewer windows in tests: a fixed 1600 x 1000 screen (caption 23), recorded feedback, the 3-D
// device, settings in a folder of the test's own (never the user's), and every viewer the test
// opened closed and deleted afterwards.
#pragma once

#include "analysis/brellin_app.h"
#include "platform/desktop/screen_metrics.h"
#include "platform/feedback/feedback.h"
#include "platform/profile/profile.h"
#include "tests/support/star_field.h"
#include "views/render3d/render_device.h"
#include "views/viewer.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>

#include <memory>
#include <vector>

class OpenViewersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const ScreenMetrics m{1600, 1000, 23, 4, 1600, 977};
        SetScreenMetrics(&m);
        SetFeedback(&feedback);
        Profile::SetConfigFolder(config_.path());
        TheApp().direct3D = std::make_unique<Direct3DRoot>();
    }
    void TearDown() override
    {
        for (CViewer* v : open_)
            v->OnCancel();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        TheApp().direct3D.reset();
        SetFeedback(nullptr);
        SetScreenMetrics(nullptr);
    }

    RecordingFeedback feedback;
    std::vector<CViewer*> open_;  // closed at the end of the test

private:
    testsupport::TempDir config_;
};

// Shared set-up of the window tests: settings in a temporary folder, a recording feedback, the
// program-wide state reset.
#pragma once

#include "analysis/app_globals.h"
#include "analysis/brellin_app.h"
#include "analysis/brellin_dlg.h"
#include "platform/desktop/screen_metrics.h"
#include "platform/feedback/feedback.h"
#include "platform/profile/profile.h"
#include "tests/support/star_field.h"
#include "views/viewer.h"
#include "views/viewer_cascade.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

class AnalysisTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Profile::SetConfigFolder(config_.path());
        SetFeedback(&feedback);
        g_ExitRequested = 0;
        g_CurrentFolder.clear();
        savedServices_ = TheApp().services;
    }
    void TearDown() override
    {
        TheApp().services = savedServices_;
        TheApp().direct3D.reset();
        TheApp().mainWindow = nullptr;
        SetFeedback(nullptr);
        g_ExitRequested = 0;
    }

    // The main window as start-up makes it: constructed, then set up from the settings.
    static std::unique_ptr<CBrellinDlg> Start()
    {
        auto dlg = std::make_unique<CBrellinDlg>();
        dlg->OnInitDialog();
        return dlg;
    }

    static void Write(const std::string& name, const std::string& value)
    {
        Profile profile(kProgramName);
        profile.Write(name, value);
        profile.Sync();
    }
    static std::string Read(const std::string& name, const std::string& def = "<absent>")
    {
        Profile profile(kProgramName);
        return profile.Get(name, def);
    }

    RecordingFeedback feedback;
    testsupport::TempDir files;

private:
    testsupport::TempDir config_;
    StartupServices savedServices_;
};

// The main window started with check boxes and pixels on a fixed 1600 x 1000 screen (caption 23),
// the viewer cascades at their start, and every viewer it opened closed and deleted after the test.
class ViewerWindowsTest : public AnalysisTest {
protected:
    void SetUp() override
    {
        AnalysisTest::SetUp();
        const ScreenMetrics m{1600, 1000, 23, 4, 1600, 977};
        SetScreenMetrics(&m);
        g_ViewerCascade = QPoint(0, 0);
        g_MapCascade = QPoint(0, 0);
        Write("Use Checkboxes", "1");
        Write("In Arcseconds", "0");
        dlg_ = Start();
        TheApp().mainWindow = dlg_.get();
    }
    void TearDown() override
    {
        for (CViewer* v : Viewers())
            v->OnCancel();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        dlg_.reset();
        SetScreenMetrics(nullptr);
        AnalysisTest::TearDown();
    }

    // The viewers on the screen.
    static std::vector<CViewer*> Viewers()
    {
        std::vector<CViewer*> viewers;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* v = dynamic_cast<CViewer*>(w); v && v->isVisible())
                viewers.push_back(v);
        return viewers;
    }

    std::unique_ptr<CBrellinDlg> dlg_;
};

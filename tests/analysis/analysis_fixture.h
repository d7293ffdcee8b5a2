// Shared set-up of the window tests: settings in a temporary folder, a recording feedback, the
// program-wide state reset.
#pragma once

#include "analysis/app_globals.h"
#include "analysis/brellin_app.h"
#include "analysis/brellin_dlg.h"
#include "platform/feedback/feedback.h"
#include "platform/profile/profile.h"
#include "tests/support/star_field.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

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

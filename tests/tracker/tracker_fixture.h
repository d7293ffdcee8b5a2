// Shared set-up of Tolmix's window tests: settings in a temporary folder, a recording feedback and the
// program-wide state reset.
#pragma once

#include "engine/files/fits_file.h"
#include "platform/feedback/feedback.h"
#include "platform/profile/profile.h"
#include "tests/support/star_field.h"
#include "tracker/core/tracker_sources.h"
#include "tracker/tolmix_app.h"
#include "tracker/tolmix_dlg.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

class TrackerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Profile::SetConfigFolder(config_.path());
        SetFeedback(&feedback);
        tracker::scaleAsked = 0;
        tracker::TheApp().fastMode = 0;
        tracker::SetRememberedDocumentName("");
    }
    void TearDown() override { SetFeedback(nullptr); }

    // The dialog as start-up makes it: constructed, set up, first size event done.
    static std::unique_ptr<tracker::CTolmixDlg> Start()
    {
        auto dlg = std::make_unique<tracker::CTolmixDlg>();
        dlg->OnInitDialog();
        return dlg;
    }
    static void Write(const std::string& name, const std::string& value)
    {
        Profile profile(tracker::kProgramName);
        profile.Write(name, value);
        profile.Sync();
    }
    static std::string Read(const std::string& name, const std::string& def = "<absent>")
    {
        Profile profile(tracker::kProgramName);
        return profile.Get(name, def);
    }
    // A FITS star field with one star of the given FWHM in the middle (no scale in its header).
    static void WriteStarFile(const std::string& path, double fwhm, int width = 300, int height = 240)
    {
        testsupport::StarFieldParams params;
        params.width = width;
        params.height = height;
        params.stars.push_back({width / 2.0 + 0.3, height / 2.0 - 0.2, 15000, fwhm});
        const auto field = testsupport::MakeStarField(params);
        ASSERT_EQ(1, SaveFITS(path, field.image.get(), 0, nullptr));
    }

    RecordingFeedback feedback;
    testsupport::TempDir files;

private:
    testsupport::TempDir config_;
};

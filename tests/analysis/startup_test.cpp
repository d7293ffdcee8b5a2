// Start-up order with a fake clock, the update schedule and the version text.
#include "analysis/brellin_dlg.h"
#include "engine/files/local_time.h"
#include "tests/analysis/analysis_fixture.h"

#include <clocale>
#include <string>
#include <vector>

namespace {

// Shared by the fakes and the test: clock is the fake tick count the services read, and events
// collects each step as "what@tick" text, so one string checks both order and time.
struct Recorder {
    uint32_t clock = 5000;
    std::vector<std::string> events;
};

// Splash window that touches no screen: construction, the hide timer, each redraw and destruction
// append an event stamped with the current fake tick.
class FakeSplash : public SplashWindow {
public:
    FakeSplash(Recorder& r) : r_(r) { r_.events.push_back("splash@" + std::to_string(r_.clock)); }
    ~FakeSplash() override { r_.events.push_back("splash destroyed@" + std::to_string(r_.clock)); }
    void StartHideTimer(int ms) override
    {
        r_.events.push_back("hide timer " + std::to_string(ms) + "@" + std::to_string(r_.clock));
    }
    void RedrawNow() override { r_.events.push_back("redraw@" + std::to_string(r_.clock)); }

private:
    Recorder& r_;
};

class StartupTest : public AnalysisTest {
protected:
    // Replaces the app's start-up services before any test runs InitInstance: ticks come from
    // rec.clock and each message pump advances it by 10 ms, so every wait in start-up ends after a
    // known number of pumps.
    void SetUp() override
    {
        AnalysisTest::SetUp();
        // No test reaches a real update server: the checks go to a closed local port and fail at once.
        Write("Update Server", "https://127.0.0.1:1");
        // Dates in the profile are month-name text in local time; the "C" time locale and UTC fix
        // that text, so March 10,2026 12:00:00 reads the same on every machine.
        std::setlocale(LC_TIME, "C");
        setenv("TZ", "UTC0", 1);
        tzset();
        StartupServices& s = TheApp().services;
        s.tickCount = [this] { return rec.clock; };
        s.pumpMessages = [this] { rec.clock += 10; };
        s.createSplash = [this] { return std::make_unique<FakeSplash>(rec); };
        s.now = [this] { return now; };
        // Kept and put back in TearDown, since TheApp() is shared and later tests expect the real
        // main-window runner.
        savedRun_ = TheApp().runMainWindow;
        TheApp().runMainWindow = [this](CBrellinDlg&) {
            rec.events.push_back("main window@" + std::to_string(rec.clock));
            return 0;
        };
    }
    void TearDown() override
    {
        TheApp().runMainWindow = savedRun_;
        AnalysisTest::TearDown();
    }

    Recorder rec;
    int64_t now = LocalCalendarTime(2026, 3, 10, 12, 0, 0);

private:
    std::function<int(CBrellinDlg&)> savedRun_;
};

}  // namespace

TEST_F(StartupTest, SplashUpdateAndMainWindowInOrder)
{
    // InitInstance returns false once the main window has returned.
    EXPECT_FALSE(TheApp().InitInstance());
    EXPECT_EQ(TheApp().versionText, "1.0.0");  // the project's version 1.0.0, build 0
    // Five events over 900 ms of fake time: the splash at 5000, the hide timer and a redraw ten
    // pumps later at 5100, then the splash is destroyed and the main window runs at 5900.
    ASSERT_EQ(rec.events.size(), 5u);
    EXPECT_EQ(rec.events[0], "splash@5000");
    EXPECT_EQ(rec.events[1], "hide timer 1500@5100");  // after the first 100 ms
    EXPECT_EQ(rec.events[2], "redraw@5100");
    EXPECT_EQ(rec.events[3], "splash destroyed@5900");  // just before the main window runs
    EXPECT_EQ(rec.events[4], "main window@5900");
    // The first start checks at once (the check itself makes no request) and schedules the next.
    EXPECT_EQ(Read("NextUpdateCheck"), "March 15,2026 12:00:00");
}

TEST_F(StartupTest, WaitsSurviveTheTickCountWrapping)
{
    // 0xFFFFFF00 is 256 ticks below the 32-bit wrap, so the 900 ms of waits cross zero and only
    // unsigned differences keep them right; the uint32_t cast wraps the expected tick the same
    // way.
    rec.clock = 0xFFFFFF00u;
    TheApp().InitInstance();
    ASSERT_EQ(rec.events.size(), 5u);
    EXPECT_EQ(rec.events[4], "main window@" + std::to_string(uint32_t(0xFFFFFF00u + 900)));
}

TEST_F(StartupTest, UpdateSchedule)
{
    struct Case {
        const char* what;
        const char* interval;  // null: absent
        std::string next;
        std::string expected;
    };
    // Now is March 10,2026 12:00:00.
    const std::string inAMoment = "March 10,2026 12:00:01";
    const std::string aMomentAgo = "March 10,2026 11:59:59";
    const Case cases[] = {
        {"never", "-1", "", ""},
        {"never keeps the date", "-1", aMomentAgo, aMomentAgo},
        {"every time", "0", inAMoment, "March 10,2026 12:00:00"},
        {"not due", "5", inAMoment, inAMoment},
        {"due", "5", aMomentAgo, "March 15,2026 12:00:00"},
        {"first start", nullptr, "", "March 15,2026 12:00:00"},
        {"unreadable date", "5", "Dezember 22,2026 04:23:32", "Dezember 22,2026 04:23:32"},
    };
    for (const Case& c : cases) {
        {
            // Each case is written and synced in its own scope, so this profile object is gone
            // before RunUpdateSchedule reads the settings.
            Profile profile(kProgramName);
            // Removed first, so the first-start case has no interval at all and no case leaves one
            // behind for the next.
            profile.Remove(Profile::kSettings, "UpdateInterval");
            if (c.interval)
                profile.Write("UpdateInterval", c.interval);
            profile.Write("NextUpdateCheck", c.next);
            profile.Sync();
        }
        // An absent interval schedules five days ahead; "-1" never touches the date, "0" sets it
        // to now, and a date in the future or one the "C" locale cannot read is kept.
        EXPECT_FALSE(TheApp().RunUpdateSchedule()) << c.what;
        EXPECT_EQ(Read("NextUpdateCheck"), c.expected) << c.what;
    }
}

TEST_F(StartupTest, RecentFilesOpenIntoTheListAndStay)
{
    // Runs inside InitInstance in place of the real main window: a recent file opened there goes
    // into the list even though the test never creates it, and AddToRecentFileList then puts its
    // file first.
    TheApp().runMainWindow = [this](CBrellinDlg& dlg) {
        dlg.OnInitDialog();
        EXPECT_TRUE(TheApp().OpenDocumentFile("/gone/away.fit"));
        EXPECT_EQ(dlg.FindFile("away.fit", "/gone/"), 1);
        TheApp().AddToRecentFileList("/x/one.fit");
        return 0;
    };
    {
        Profile profile(kProgramName);
        profile.WriteRecentFiles({"/gone/away.fit"});
        profile.Sync();
    }
    TheApp().InitInstance();
    Profile profile(kProgramName);
    const std::vector<std::string> recent = profile.RecentFiles();
    // Read back after InitInstance: the newer entry first, the opened one kept.
    ASSERT_EQ(recent.size(), 2u);
    EXPECT_EQ(recent[0], "/x/one.fit");
    EXPECT_EQ(recent[1], "/gone/away.fit");
}

TEST(VersionText, MajorMinorAndFourthNumber)
{
    // The third argument does not appear in the text; the fourth becomes its last part.
    EXPECT_EQ(VersionText(1, 3, 0, 4), "1.3.4");
    EXPECT_EQ(VersionText(1, 0, 0, 0), "1.0.0");
}

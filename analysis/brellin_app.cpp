/*
 * Builds the application object that runs start-up and holds what several windows share.
 * DefaultStartupServices supplies the clock, event pump, splash and 3-D root factories that the
 * constructor installs; a test may replace any of them, or runMainWindow, before InitInstance.
 * InitInstance loads the recent files, shows the splash, runs the update schedule from the
 * profile, then keeps a CBrellinDlg on its own stack for as long as runMainWindow runs. While it
 * runs, mainWindow points to it, so Collimation, RequestNeighbourImage and OpenDocumentFile can
 * reach it; all three do nothing to a window while mainWindow is null.
 */
#include "analysis/brellin_app.h"

#include "analysis/app_globals.h"
#include "analysis/brellin_dlg.h"
#include "analysis/logo_window.h"
#include "analysis/update_checker.h"
#include "analysis/view_commands.h"
#include "engine/files/local_time.h"
#include "engine/image/c_number.h"
#include "platform/desktop/window_messages.h"
#include "platform/profile/profile.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>

#ifndef QRVX_VERSION_MAJOR
#define QRVX_VERSION_MAJOR 0
#define QRVX_VERSION_MINOR 0
#define QRVX_VERSION_PATCH 0
#define QRVX_VERSION_BUILD 0
#endif

namespace {

// Cap of the recent-file list: LoadRecentFiles reads up to this many and AddToRecentFileList trims
// to it.
constexpr int kRecentFileCount = 8;

}  // namespace

// Each service is a separate closure, so a test can replace one without touching the others.
StartupServices DefaultStartupServices()
{
    StartupServices s;
    s.tickCount = [] {
        // Started on the first call and kept: ticks are milliseconds since then, cut to 32 bits,
        // so they wrap after about 49.7 days of running.
        static QElapsedTimer timer = [] {
            QElapsedTimer t;
            t.start();
            return t;
        }();
        return uint32_t(timer.elapsed());
    };
    // Handles the pending events once without blocking; WaitUntil calls it in a loop.
    s.pumpMessages = [] { QCoreApplication::processEvents(QEventLoop::AllEvents); };
    s.createSplash = []() -> std::unique_ptr<SplashWindow> {
        auto logo = std::make_unique<CLogo>();
        // The logo window is created before it is handed back; InitInstance also copes with a
        // factory that returns null.
        logo->Create();
        return logo;
    };
    s.createDirect3D = []() -> std::unique_ptr<Direct3DRoot> { return std::make_unique<Direct3DRoot>(); };
    // Wall-clock seconds, which RunUpdateSchedule compares with the stored next-check time.
    s.now = [] { return int64_t(std::time(nullptr)); };
    return s;
}

// Windows reach the same static object as TheApp, through its AppContext base.
AppContext& TheAppContext() { return TheApp(); }

QWidget* CBrellinApp::MainWindowWidget() const { return mainWindow; }

CBrellinApp& TheApp()
{
    // Constructed on the first call and destroyed at program exit, when the destructor unregisters
    // it as the view host.
    static CBrellinApp app;
    return app;
}

std::string VersionText(unsigned major, unsigned minor, unsigned /*patch*/, unsigned build)
{
    return CFormat("%u.%u.%u", major, minor, build);
}

std::string FormatUpdateTime(int64_t seconds)
{
    // A time that localtime_r cannot convert gives an empty string.
    const std::time_t t = std::time_t(seconds);
    std::tm tm{};
    if (!localtime_r(&t, &tm))
        return std::string();
    char buffer[128];
    // strftime returns 0 when the text does not fit, so n is a valid length in both cases.
    const size_t n = std::strftime(buffer, sizeof buffer, "%B %d,%Y %H:%M:%S", &tm);
    return std::string(buffer, n);
}

CBrellinApp::CBrellinApp()
{
    // The services are installed before anything reads them; SetViewHost registers this object for
    // the views until the destructor clears it.
    services = DefaultStartupServices();
    runMainWindow = [](CBrellinDlg& dlg) { return dlg.DoModal(); };
    SetViewHost(this);
}

CBrellinApp::~CBrellinApp() { SetViewHost(nullptr); }

CollimationOptions CBrellinApp::Collimation() const
{
    // Defaults when no main window exists; otherwise its three current settings.
    CollimationOptions options;
    if (mainWindow) {
        options.inArcsecs = mainWindow->inArcsecs != 0;
        options.knobPulls = mainWindow->knobPulls;
        options.mirrorFlip = mainWindow->mirrorFlip;
    }
    return options;
}

void CBrellinApp::RequestNeighbourImage(LParam viewerSerial, bool next)
{
    // Posted rather than sent, so the main window handles it in its own loop once the viewer's
    // handler has returned; the viewer's serial travels in lParam.
    if (mainWindow)
        PostMessage(mainWindow, next ? WM_VIEWER_NEXT : WM_VIEWER_PREV, 0, viewerSerial);
}

bool CBrellinApp::OnIdle(long) { return false; }

bool CBrellinApp::OpenDocumentFile(const std::string& path)
{
    // True whether or not a main window took the path; without one, the path is dropped.
    if (mainWindow)
        mainWindow->AddImageFile(path);
    return true;
}

void CBrellinApp::Log(const std::string& text)
{
    if (!logEnabled)
        return;
    // Each call opens the file, appends the tick count right-aligned in 8 columns, a tab and the
    // text, then closes it.
    const std::string name = "/Quarvex_" + versionText + ".log";
    if (FILE* f = std::fopen(name.c_str(), "a")) {
        std::fprintf(f, "%8d\t%s\n", int(services.tickCount()), text.c_str());
        std::fclose(f);
    }
}

int CBrellinApp::CheckForUpdates(int interactive)
{
    // A fresh checker for each check, given the version text and the main window, which is null
    // during start-up.
    UpdateChecker checker(versionText, mainWindow);
    return checker.CheckForUpdates(interactive);
}

void CBrellinApp::WaitUntil(uint32_t deadline)
{
    // Tick counts wrap: compare the distance still to go as a signed number.
    while (int32_t(deadline - services.tickCount()) > 0) {
        // Events are handled between the checks, so the splash keeps painting while the program
        // waits.
        services.pumpMessages();
        // Idle passes count up from 0 until OnIdle declines; here it declines at once.
        for (long idle = 0; OnIdle(idle); ++idle) {
        }
    }
}

bool CBrellinApp::RunUpdateSchedule()
{
    try {
        Profile profile(kProgramName);
        // The interval is in days and defaults to 5; a negative interval never checks, and 0
        // checks at every start without reading the stored date.
        const int interval = profile.GetInt("UpdateInterval", 5);
        if (interval < 0)
            return false;
        const std::string next = profile.Get("NextUpdateCheck", "");
        const int64_t now = services.now();
        // With no stored date the check runs now.
        if (!next.empty() && interval != 0) {
            int y, mo, d, h, mi, s;
            int64_t due = -1;
            if (ParseLocaleDateTime(next.c_str(), y, mo, d, h, mi, s))
                due = LocalCalendarTime(y, mo, d, h, mi, s);
            // due stays negative when the stored text cannot be parsed or converted.
            if (due < 0)
                return false;  // an unreadable date: no check, the value stays
            if (due >= now)
                return false;
        }
        // A non-interactive check. The next date is written whatever the outcome: with interval 5
        // and now = T, the next check falls after T + 432000 seconds.
        const int started = CheckForUpdates(0);
        profile.Write("NextUpdateCheck", FormatUpdateTime(now + int64_t(interval) * 86400));
        profile.Sync();
        // 1 means an installer was started; InitInstance then ends without opening the main
        // window.
        return started == 1;
    } catch (...) {
        // An exception from the profile or from the check ends the schedule with false, and
        // start-up goes on.
        return false;
    }
}

void CBrellinApp::LoadRecentFiles()
{
    Profile profile(kProgramName);
    recentFiles_ = profile.RecentFiles(kRecentFileCount);
}

void CBrellinApp::SaveRecentFiles()
{
    Profile profile(kProgramName);
    profile.WriteRecentFiles(recentFiles_);
    profile.Sync();
}

void CBrellinApp::AddToRecentFileList(const std::string& path)
{
    // A path that is already listed moves to the front rather than appearing twice: [a, b, c] plus
    // b gives [b, a, c].
    recentFiles_.erase(std::remove(recentFiles_.begin(), recentFiles_.end(), path), recentFiles_.end());
    recentFiles_.insert(recentFiles_.begin(), path);
    // A ninth entry pushes the oldest one off the end.
    if (recentFiles_.size() > size_t(kRecentFileCount))
        recentFiles_.resize(kRecentFileCount);
}

bool CBrellinApp::InitInstance()
{
    try {
        // If formatting the version throws, versionText keeps its earlier value.
        versionText = VersionText(QRVX_VERSION_MAJOR, QRVX_VERSION_MINOR, QRVX_VERSION_PATCH, QRVX_VERSION_BUILD);
    } catch (...) {
    }
    LoadRecentFiles();
    logEnabled = 0;

    std::unique_ptr<SplashWindow> splash = services.createSplash();
    const uint32_t t0 = services.tickCount();
    // The splash gets 100 ms of event handling to paint before the update check, which may take
    // longer; its hide timer then runs 1500 ms.
    WaitUntil(t0 + 100);
    if (splash)
        splash->StartHideTimer(1500);

    // An installer was started: the splash is destroyed and the program ends without the main
    // window.
    if (RunUpdateSchedule()) {
        splash.reset();
        return false;
    }

    if (splash)
        splash->RedrawNow();
    // Both waits count from t0, so the splash shows for at least 900 ms; an update check longer
    // than that makes this wait return at once.
    WaitUntil(t0 + 900);

    {
        // The dialog lives in this block, and mainWindow points to it only here; mainWindow is
        // cleared before the dialog is destroyed, so no caller reaches a destroyed window.
        CBrellinDlg dlg;
        mainWindow = &dlg;
        splash.reset();
        runMainWindow(dlg);
        // Views still open are closed while mainWindow is still set.
        FreeOpenWindows();
        mainWindow = nullptr;
    }
    // Saved after the main window has gone, so the entries it added are kept.
    SaveRecentFiles();
    return false;
}

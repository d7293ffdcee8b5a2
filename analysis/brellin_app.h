// Quarvex's application object: start-up (splash, update schedule, main window) and the values that
// several windows read (display-range defaults, saturation level, sensor type, version text, the 3-D
// root object).
#pragma once

#include "analysis/app_context.h"
#include "analysis/startup_services.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CBrellinDlg;

class CBrellinApp : public AppContext {
public:
    CBrellinApp();
    ~CBrellinApp() override;
    CBrellinApp(const CBrellinApp&) = delete;
    CBrellinApp& operator=(const CBrellinApp&) = delete;

    // saturationLevel, sensorType and services: AppContext; the display-range defaults,
    // versionText and direct3D: ViewHost.
    int32_t logEnabled = 0;

    // Start-up: settings, splash, update schedule, then the main window until it closes. Always false:
    // the program ends when it returns.
    bool InitInstance();
    // No idle processing.
    bool OnIdle(long count);
    // A recent-file entry was picked: the path goes to the main window's list. The entry stays.
    bool OpenDocumentFile(const std::string& path) override;
    QWidget* MainWindowWidget() const override;
    // The views' requests: the main window's collimation options, and its next or previous row
    // shown in a viewer.
    CollimationOptions Collimation() const override;
    void RequestNeighbourImage(LParam viewerSerial, bool next) override;
    // Appends a line to the log file while logging is enabled (it never is).
    void Log(const std::string& text);

    // Asks the update server for a newer version (UpdateChecker); 1 when a verified installer was
    // opened: the caller then ends the program.
    int CheckForUpdates(int interactive) override;
    // The scheduled check of start-up; true when it started an installer.
    bool RunUpdateSchedule();

    // The recent-file list (8 entries, newest first), written back when the program ends.
    const std::vector<std::string>& RecentFiles() const override { return recentFiles_; }
    void AddToRecentFileList(const std::string& path) override;
    void LoadRecentFiles();
    void SaveRecentFiles();

    // The main window while it runs (null before and after).
    CBrellinDlg* mainWindow = nullptr;
    // Runs the main window modally (tests replace it); the default shows it and waits until it ends.
    std::function<int(CBrellinDlg&)> runMainWindow;

private:
    void WaitUntil(uint32_t deadline);
    std::vector<std::string> recentFiles_;
};

// The one application object (created on first use).
CBrellinApp& TheApp();

// "%u.%u.%u" of the file version's major, minor and fourth number: 1.3.0.4 gives "1.3.4".
std::string VersionText(unsigned major, unsigned minor, unsigned patch, unsigned build);

// Wall-clock seconds formatted for "NextUpdateCheck" ("%B %d,%Y %H:%M:%S", local time).
std::string FormatUpdateTime(int64_t seconds);

// What Quarvex's windows read from and ask of the application object, without knowing it: the
// values that several windows share (the views' part is the ViewHost) and the recent-file list.
// CBrellinApp is the one implementation; windows reach it through TheAppContext().
#pragma once

#include "analysis/startup_services.h"
#include "views/view_host.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QWidget;

class AppContext : public ViewHost {
public:
    int32_t saturationLevel = 0;
    std::string sensorType;
    StartupServices services;

    // The recent-file list (newest first); a picked entry goes to the main window's list.
    virtual const std::vector<std::string>& RecentFiles() const = 0;
    virtual void AddToRecentFileList(const std::string& path) = 0;
    virtual bool OpenDocumentFile(const std::string& path) = 0;
    // The main window while it runs (null before and after).
    virtual QWidget* MainWindowWidget() const = 0;
    // Asks the update server for a newer version; 1 when a verified installer was opened (the
    // program then ends).
    virtual int CheckForUpdates(int interactive) = 0;
};

// The program's application object.
AppContext& TheAppContext();

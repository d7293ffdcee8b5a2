// What the commands need of the window that shows the image list (Quarvex's main window), so that
// they depend on this and not on the main window's class: its options, its list and controls, its
// command table and message map, the measuring run and the real-time side. CBrellinDlg is the one
// implementation; it registers the command units, which see it only through this.
#pragma once

#include "analysis/failed_reads.h"
#include "engine/sources/exclusive_open.h"
#include "platform/desktop/messages.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class CommandTable;
class FindableWindow;
class ImageListModel;
class QAction;
class QProgressBar;
class QTableView;
class QWidget;
class RealTimeLink;
class WindowMessageMap;

class ListWindow {
public:
    virtual ~ListWindow() = default;

    // The options, in the system's order; settings named in the main window's settings table.
    float snThreshold = 0;
    int32_t needCurvature = 0;
    double defaultScale = -1;
    int32_t defaultScaleAccepted = 0;
    int32_t useCheckboxes = 0;
    int32_t cameraSoftware = 0;  // 0 CCDSoft, 1 MaxIm DL, 2 generic monitor folder
    std::string darkFramePath;
    std::string monitorFolder;
    int32_t monitorAutoDelete = 0;
    int32_t knobPulls = 0;
    int32_t mirrorFlip = 0;
    int32_t alternateDirections = 0;
    int32_t selectionChanged = 1;
    int32_t imagesToAverage = 1;
    int32_t averagingIndex = 0;
    int32_t inArcsecs = 1;
    int32_t reduction = 0;
    int32_t autoOpenOn = 0;
    // Files a run without questions could not read; such runs pass them over until they change.
    FailedReads failedReads;
    // Where the writer check is refused, how long a file must stay unchanged to count as finished:
    // one value for the folder walk and the run after it, so that they agree on which files are held.
    ExclusiveOpenTiming writerWait;

    // The window itself, as the owner of the commands' dialogs and messages.
    virtual QWidget* Widget() = 0;
    virtual ImageListModel* Model() const = 0;
    virtual QTableView* List() const = 0;
    virtual QProgressBar* Progress() const = 0;
    // Rows that the commands on marked images take, in list order; a row's mark; their number.
    virtual std::vector<int> MarkedRows() const = 0;
    virtual bool IsRowMarked(int row) const = 0;
    virtual int CountMarkedItems() const = 0;
    virtual void OnUncheckAll() = 0;
    // Adds a file as a new row; the row, or -1.
    virtual int AddImageFile(const std::string& path) = 0;
    // The shown column ids in display order, and a row's text for one of them.
    virtual const std::vector<int32_t>& ShownColumns() const = 0;
    virtual std::string GetItemString(int row, int columnId) const = 0;
    virtual void RedrawColumns(bool rebuild, bool allRows) = 0;
    // Controls to options (true) or options to controls (false).
    virtual void UpdateData(bool saveAndValidate) = 0;
    // The measuring run (selectedOnly, interactive).
    virtual void OnMeasureAll(int selectedOnly, int interactive) = 0;
    // The default image scale for an image whose header gives none; may ask the user.
    virtual int GetDefaultScale(double& scale) = 0;
    // The pump of long loops.
    virtual void PumpWithMenuDisabled() = 0;
    // The self-closing message window.
    virtual void ShowTimedMessage(const std::string& caption, const std::string& text, int milliseconds) = 0;
    // Commands: the window's command table, a command's handler and menu item; its message map.
    virtual CommandTable& Commands() = 0;
    virtual void SetCommandHandler(int id, std::function<void()> handler) = 0;
    virtual QAction* Action(int id) const = 0;
    virtual WindowMessageMap& Messages() = 0;
    // The window as other programs find it (null when it could not be made findable).
    virtual const FindableWindow* Endpoint() const = 0;
    // The real-time side and the MaxIm DL connection (connect 1, disconnect 0): 1 on success.
    virtual RealTimeLink& RealTime() = 0;
    virtual int HookMaxim(int connect) = 0;
    // Closing the window (settings written, the connection released).
    virtual void OnClose() = 0;
};

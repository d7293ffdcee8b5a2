// "Zephane", Tolmix's main dialog: two large value boxes (the star's FWHM and a second value), the
// Get FWHM button, the In ArcSecs and Autoguider boxes, and the history chart on the right half that
// ">>" shows. It measures after each camera event of the chosen camera, each MaxIm DL event or new
// file of the monitor folder, and when Get FWHM is clicked. Other programs find it by its title.
#pragma once

#include "engine/image/image_header.h"
#include "engine/sources/folder_watch.h"
#include "engine/sources/monitor_folder.h"
#include "platform/automation/maxim_link.h"
#include "platform/desktop/messages.h"
#include "platform/profile/settings_table.h"
#include "tracker/core/tracker_cycle.h"

#include <QDialog>

#include <string>
#include <vector>

class CommandTable;
class FindableWindow;
class QCheckBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class WindowMessageMap;

namespace tracker {

class CChartCtrl;
class CMEdit;

constexpr unsigned WM_SYSCOMMAND = 0x0112;
inline constexpr char kDialogTitle[] = "Zephane";

// The number of values the history keeps ("Chart Data Points").
extern int g_ChartPoints;
// Set once the scale question has been shown in this run of the program.
extern int scaleAsked;

class CTolmixDlg : public QDialog {
public:
    explicit CTolmixDlg(QWidget* parent = nullptr);
    ~CTolmixDlg() override;

    // Sets the dialog up and runs it; returns when it closes (the settings are then written).
    int DoModal();
    void OnInitDialog();
    // Lays the controls out for a client area of cx x cy; the first call after the controls exist
    // also reads the settings and starts the camera link (MaxIm DL's once the window is shown).
    void OnSize(int cx, int cy);
    // Writes the settings and drops the camera link and the folder watcher (once).
    void OnDestroy();
    void OnSysCommand(int id);
    void OnShowChart();
    void OnGetFwhm();
    LResult OnCameraEvent(WParam wParam, LParam lParam);
    int HookMaxim(int connect);
    // Get FWHM clicked: connects MaxIm DL anew where it is chosen and not connected, then measures.
    void OnClickedGetFwhm();
    // MaxIm DL chosen in the settings read at start-up and not yet connected.
    bool LinkPending() const { return linkPending_; }
    // The camera's subframe: what MaxIm DL's image gave, else CCDSoft's status bar. 0 when there is
    // none.
    int GetSubframeRect(Subframe* rect);
    void StartFolderWatch(const std::string& folder);
    void UpdateValueLabel();
    void SetFastMode(int flag);
    void SetChartPoints(int n);

    // The history chart and its menus (history_chart.cpp, chart_menus.cpp).
    void UpdateChart(const ImageHeader* image, const Rect& box, double fwhm, double scale, double background,
                     double x, double y, double aspect, double peak, double hfdRadius);
    void AddChartPoint(const ImageHeader* image, double fwhm, double scale, double background, double x, double y,
                       double aspect, double peak, double hfdRadius);
    void ClearChart();
    // The menus as they open: built anew with their texts, ids and check marks.
    void BuildDisplayOptionsMenu(QMenu& menu);
    void BuildChartMenu(QMenu& menu);
    void ShowDisplayOptionsMenu();
    void ShowChartMenu();
    // Data exchange: save true reads the check boxes into the members; false shows the members.
    void UpdateData(bool save);

    // Members (the dialog's state).
    std::string fwhmText;
    std::string valueText;
    int chartType = 0;
    int chartRealTime = 1;
    int chartMovingAverage = 1;
    int chartPaused = 0;
    double centroidRefX = 0, centroidRefY = 0;
    int movingAverageSize = 3;
    std::vector<double> history;
    int historyCount = 0;
    int displayOption = 0;
    RecentFwhm lastFwhm;
    int starNumber = 500;
    int monitorAutoDelete = 0;
    int inArcsecs = 1;
    int autoguider = 0;
    int chartVisible = 0;
    int minWidth = 0, minHeight = 0;
    double chartValue = 0, chartAverage = 0;
    int cameraSoftware = 0;
    std::string monitorFolder;
    MaximLink maximLink;  // MaxIm DL's camera while connected

    // How long the last cycle took to fetch its image and to measure it (seconds).
    struct CycleTiming {
        double fetch = 0, measure = 0;
    };
    CycleTiming lastCycle;

    // Controls.
    QLineEdit* fwhmBox() const { return fwhmBox_; }
    CMEdit* valueBox() const { return valueBox_; }
    QLabel* valueLabel() const { return valueLabel_; }
    QLabel* fwhmLabel() const { return fwhmLabel_; }
    QCheckBox* arcsecCheck() const { return arcsecCheck_; }
    QCheckBox* autoguiderCheck() const { return autoguiderCheck_; }
    QPushButton* getFwhmButton() const { return getFwhmButton_; }
    QPushButton* showChartButton() const { return showChartButton_; }
    CChartCtrl* chart() const { return chart_; }
    CommandTable& Commands() const { return *commands_; }
    const FindableWindow* Endpoint() const { return endpoint_; }
    const FolderWatch& Watch() const { return watch_; }
    int ValueFontPixels() const { return valueFontPixels_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    void CreateControls();
    void BuildSettingsTable();
    void ApplyWindowPosition(const std::string& text);
    // The size limits of the window as they stand now (chart half counted while chartVisible);
    // applied at every move and size change, so a change of chartVisible alone leaves the window
    // as it is until then.
    void UpdateMinimumSize();
    void ShowWindowMenu(const QPoint& at);
    void RunCycle();
    void ConnectPendingLink();
    static LParam MaximEventParam(short code);
    double DefaultScale() const;
    void InitChartCommands();
    void OnDisplayOption(int option);
    void OnChartType(int type);

    QLineEdit* fwhmBox_;
    CMEdit* valueBox_;
    QLabel* fwhmLabel_;
    QLabel* valueLabel_;
    QCheckBox* arcsecCheck_;
    QCheckBox* autoguiderCheck_;
    QPushButton* getFwhmButton_;
    QPushButton* showChartButton_;
    CChartCtrl* chart_;
    FindableWindow* endpoint_;
    WindowMessageMap* messages_;
    CommandTable* commands_;
    SettingsTable settings_;
    std::string windowPosition_;
    int starNumberSetting_ = 500;
    int valueFontPixels_ = 0;
    bool cycleRunning_ = false;
    bool cyclePending_ = false;
    bool destroyed_ = false;
    bool linkPending_ = false;  // MaxIm DL to be connected once the window is shown
    bool initialized_ = false;  // OnInitDialog has run
    MonitorFolder monitor_;
    FolderWatch watch_;  // last: stopped before the rest of the dialog goes
};

}  // namespace tracker

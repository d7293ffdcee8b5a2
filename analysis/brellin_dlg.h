// Quarvex's main window: the image list with its buttons, progress bar and selection status, the
// menus, and the program's settings, read when the window starts and written when it closes.
#pragma once

#include "analysis/column_layout.h"
#include "analysis/list_window.h"
#include "analysis/realtime_link.h"
#include "analysis/timed_message.h"
#include "engine/files/column_table.h"
#include "platform/desktop/command_table.h"
#include "platform/desktop/messages.h"
#include "platform/profile/settings_table.h"

#include <QDialog>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class CRealTimeDlg;
class FindableWindow;
class ImageListModel;
class QAction;
class QCheckBox;
class QLabel;
class QLineEdit;
class QMenu;
class QMenuBar;
class QProgressBar;
class QPushButton;
class QTableView;
class QTimer;
class WindowMessageMap;

class CBrellinDlg : public QDialog, public ListWindow {
    Q_OBJECT

public:
    explicit CBrellinDlg(QWidget* parent = nullptr);
    ~CBrellinDlg() override;

    // The list's column layout; the members below of the same names are its fields.
    ColumnLayout columnLayout;
    // Members in the system's order; settings named in the settings table (settings_). The options
    // that the commands read are ListWindow's.
    std::vector<int32_t>& shownColumns = columnLayout.shownColumns;      // column ids in display order
    std::vector<float>& columnFractions = columnLayout.columnFractions;  // loaded widths, fractions of the list width
    int32_t& columnFractionsValid = columnLayout.columnFractionsValid;   // loaded fractions still to be applied
    int32_t& sortReverse = columnLayout.sortReverse;
    int32_t& sortColumn = columnLayout.sortColumn;                       // display index of the sort column
    CTimedMessage timedMessage;
    QString statusText;
    // The real-time side: the hidden real-time window, the MaxIm DL connection made by HookMaxim
    // and the one-event-at-a-time gate.
    RealTimeLink& RealTime() override { return *realTime_; }
    const RealTimeLink& RealTime() const { return *realTime_; }

    // Runs the window until it ends: OnInitDialog, then the modal loop.
    int DoModal();
    bool OnInitDialog();
    void GetWindowSettings();
    // "Window Position": left, top, width, height; applied when the rectangle meets the screen.
    void RestoreWindowPosition(const std::string& position);
    void OnClose() override;
    void OnCancel();
    void OnSysCommand(int id);
    // The pump of long loops: paints and handles what is waiting with the menus disabled.
    void PumpWithMenuDisabled() override;

    // The image list.
    void RedrawColumns(bool rebuild, bool allRows) override;
    int CountMarkedItems() const override;
    std::vector<int> MarkedRows() const override;
    void OnUpdateStatus();
    void OnClickedOpen();
    int AddImageFile(const std::string& path) override;
    void OnClickedRemove();
    void OnCheckAll();
    void OnUncheckAll() override;
    void OnCheckHighlighted();
    void OnUncheckHighlighted();
    void OnUseCheckboxes();
    void OnDisplayColumns();
    void OnHeaderClick(int column);
    void OnClickedInArcsecs();
    void SortList();
    // True when the row is marked: ticked in checkbox mode, selected otherwise.
    bool IsRowMarked(int row) const override;

    // The measuring run: measures the marked rows (selectedOnly 1) or the rows that need it (0);
    // interactive 0 asks no questions except the default-scale question. Every run shows its
    // progress by the selection: the row taken up is selected and the one above it deselected.
    void OnMeasureAll(int selectedOnly, int interactive) override;
    // "Measure All" button and command: the marked rows when there are any, else the rows that
    // need measuring.
    void OnClickedMeasureAll();
    // The default image scale for an image whose header gives none; may ask the user. Always 1.
    int GetDefaultScale(double& scale) override;
    // "Re&duce..." ticked: the dark frame is chosen in the Image Reduction dialog.
    void ReductionDlg();
    // "Default Image Properties..." and the window-menu "Set Pixel Scale...": the dialog, and on OK
    // the default scale read again from the settings. True on OK.
    bool OnDefaultImageProperties();
    void UpdateData(bool saveAndValidate) override;

    // Real-time monitoring: one camera event (wParam the event, lParam the camera); WM_MAXIM_EVENT
    // arrives as (0, 0). Returns 0.
    LResult OnRealTimeImage(WParam wParam, LParam lParam);
    // The camera-software choice and the MaxIm DL connection (connect 1, disconnect 0): 1 on success.
    int HookMaxim(int connect) override;
    void OnCameraCCDSoft();
    void OnCameraMaxIm();
    void CameraControlGeneric();
    // "Images to Average": 1 to 5 images per real-time cycle.
    void OnImagesToAverage(int value);

    // Records and their texts.
    int FindColumnStruct(int columnId) const { return ::FindColumnStruct(columnId); }
    int FindFile(const std::string& fileName, const std::string& folder) const;
    std::string GetItemString(int row, int columnId) const override;
    float GetItemValue(int row, int columnId) const;
    int64_t GetItemDate(int row, int columnId) const;
    // The list's comparison of two records by a column id, in the window's direction.
    static int ColumnCompare(const ImageProp* item1, const ImageProp* item2, int columnId, bool reverse, bool inArcsecs);
    // Number of shown column ids.
    int ShownColumnCount() const { return int(shownColumns.size()); }
    // Number of loaded column fractions.
    int FractionCount() const { return int(columnFractions.size()); }

    // Commands: the handler of a command id; a menu item, accelerator or button whose command has no
    // handler is disabled. Every command runs under the long-loop guard. Menus, buttons, accelerators
    // and WM_COMMAND messages run commands through the window's command table.
    void SetCommandHandler(int id, std::function<void()> handler) override;
    bool HasCommand(int id) const;
    void OnCommand(int id);
    CommandTable& Commands() override { return *commands_; }
    // The window's message handlers (messages posted or sent to the main window).
    WindowMessageMap& Messages() override { return *messages_; }
    // The window as other programs find it.
    const FindableWindow* Endpoint() const override { return endpoint_; }
    // The window's settings (section "Settings"): read by OnInitDialog, written by OnClose.
    const SettingsTable& Settings() const { return settings_; }

    // The controls, for the commands that use them.
    QTableView* List() const override { return list_; }
    ImageListModel* Model() const override { return model_; }
    // ListWindow.
    QWidget* Widget() override { return this; }
    const std::vector<int32_t>& ShownColumns() const override { return shownColumns; }
    void ShowTimedMessage(const std::string& caption, const std::string& text, int milliseconds) override
    {
        timedMessage.Show(caption, text, milliseconds);
    }
    QProgressBar* Progress() const override { return progress_; }
    QPushButton* Button(int id) const;
    QAction* Action(int id) const override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

public slots:
    void reject() override;

private:
    void CreateControls();
    void CreateMenus();
    void InitSettingsTable();
    void InitCommandRules();
    void ReadSettings();
    void WriteSettings();
    void OnSize();
    // The widths of the shown columns when they are built.
    std::vector<int> ColumnWidths() const;
    // The width inside the list's frame and vertical scroll bar, for a list `listWidth` wide.
    int ListClientWidth(int listWidth) const;
    // The shown columns' widths as they are now, kept for the columns without a loaded width:
    // for all of them after the columns were laid out anew (`relaid`), else for new ones only.
    void NoteColumnWidths(bool relaid);
    void OnListKeyDown(int key, Qt::KeyboardModifiers modifiers);
    void UpdateMenuItems(QMenu* menu);
    void FillRecentFiles(QMenu* menu);
    void EnableControl(int id, bool enable);
    // Marks or unmarks every row, or the selected rows (in selection mode marking them changes
    // nothing and unmarking clears the selection).
    void MarkAllRows(bool mark);
    void MarkSelectedRows(bool mark);
    void SetSortHeaderImage();
    // Real-time commands, their check marks and the WM_MAXIM_EVENT handler.
    void InitRealTimeCommands();
    // The work of one camera event, behind the real-time link's gate.
    void HandleCameraEvent(WParam wParam, LParam lParam);
    void DropMaxim();
    QAction* AddCommand(QMenu* menu, const QString& text, int id);

    QMenuBar* menuBar_ = nullptr;
    QWidget* client_ = nullptr;
    QTableView* list_ = nullptr;
    ImageListModel* model_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QCheckBox* autoOpenCheck_ = nullptr;
    QCheckBox* reduceCheck_ = nullptr;
    QCheckBox* arcsecsCheck_ = nullptr;
    QLineEdit* statusEdit_ = nullptr;
    QMenu* fileMenu_ = nullptr;
    QMenu* windowMenu_ = nullptr;
    QTimer* statusTimer_ = nullptr;
    WindowMessageMap* messages_ = nullptr;
    FindableWindow* endpoint_ = nullptr;
    std::unique_ptr<RealTimeLink> realTime_;
    CommandTable* commands_ = nullptr;
    SettingsTable settings_;
};

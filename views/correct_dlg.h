// The field-flattener correction dialog: a modeless window beside one image viewer that shows the
// viewer's image corrected by a field flattener, measured when asked. The user chooses which
// aberrations the flattener corrects and with what power, makes a flattener from the image itself,
// loads and saves flatteners (*.cff), opens the optical workbench on the flattener and saves the
// corrected image as FITS or TIFF. Its layout and lifetime, its refresh and its commands are in
// correct_dlg.cpp, correct_dlg_refresh.cpp and correct_dlg_commands.cpp; the plain work in
// correction_work.h.
#pragma once

#include "engine/image/image_header.h"
#include "views/correction_work.h"

#include <QDialog>
#include <QPointer>
#include <QTimer>

#include <memory>
#include <string>
#include <vector>

class CommandTable;
class CViewer;
class ImageProp;
class ProgressControl;
class QCheckBox;
class QLineEdit;
class QMenuBar;
class QProgressBar;
class QPushButton;
class QSlider;
class StarColl;

// Commands of the dialog's menu. The last four stand in the menu but do nothing here (the ids of
// Flatten Image and Create Flattener are main-window commands reached by command messages only).
enum CorrectionCommand {
    ID_LOAD_FLATTENER = 32908, ID_SAVE_FLATTENER = 32907, ID_SAVE_CORRECTED_IMAGE = 32890,
    ID_CLOSE_CORRECTION = 32894, ID_GENERATE_FLATTENER = 32906, ID_APPLY_TO_IMAGE = 32895, ID_SHOW_DETAILS = 32909,
    ID_COMPUTE_FROM_IMAGES = 32897, ID_FIELD_FLATTENER_ITEM = 32901, ID_FLATTEN_IMAGE_ITEM = 32910,
    ID_CREATE_FLATTENER_ITEM = 32918,
};

class CCorrectDlg : public QDialog {
public:
    // A child of its viewer (it goes when the viewer closes).
    explicit CCorrectDlg(CViewer* viewer);
    ~CCorrectDlg() override;

    // Builds the window (caption "Field Flattener Correction", 310 x 105 dialog units under its
    // menu) and runs OnInitDialog; the creator fills the members first and shows the window after.
    bool Create();
    bool OnInitDialog();
    // true: controls to members (false when the power entry is refused, members then unchanged);
    // false: members to controls.
    bool UpdateData(bool save);

    void OnRefresh();
    void RefreshNow();
    void OnTimer();
    void OnGenerate();
    void OnLoadFlattener();
    void OnSaveFlattener();
    void OnSaveImage();
    void OnShowDetails();
    // Slider notifications with the trackbar's codes: 0 / 2 line or page left, 1 / 3 line or page
    // right, 4 thumb position, 5 thumb tracking, 6 left end, 7 right end, 8 end of scrolling.
    void OnHScroll(int code, int pos);
    void OnChangePower();
    void OnOptionChanged();
    void OnUseFlattener();
    void OnApplyToImage();
    // Esc, the close box and File > Close: the dialog goes (after a running refresh or generation
    // has ended); the viewer keeps its picture.
    void OnCancel();
    // Sets the aberration boxes from a term mask.
    void SetTermMask(const int mask[41]);
    void GetTermMask(int mask[41]) const;

    // The refresh timer: one shot, started again by every change.
    void StartRefreshTimer(int ms);
    void KillRefreshTimer();
    bool RefreshPending() const { return refreshTimer_.isActive(); }
    int RefreshInterval() const { return refreshTimer_.interval(); }
    // True while a refresh or a generation runs.
    bool Busy() const { return busy_ > 0; }

    QPointer<CViewer> viewer;
    ImagePtr image;  // the uncorrected image, owned
    double power = 100;
    std::vector<std::string> headerLines;  // the image's header lines, owned
    int headerLineCount = 0;
    CorrectionRow row;
    float snThreshold = 0.1f;
    bool tiltX = true, tiltY = true, coma = true, astigmatism = true, spherical = true, higherOrder = true;
    QProgressBar* progressBar = nullptr;
    // The flattener in use; a workbench opened from here shares it.
    std::shared_ptr<StarColl> flattener;
    bool useFlattener = false;
    std::string flattenerName;
    std::string status = "Ready";
    QSlider* powerSlider = nullptr;
    bool autoUpdate = true;
    bool autoMeasure = true;
    bool invertFocus = false;

    // The controls and the menu's commands, for tests and the layout.
    QPushButton* useFlattenerButton = nullptr;
    QLineEdit* flattenerNameEdit = nullptr;
    QPushButton* generateButton = nullptr;
    QLineEdit* powerEdit = nullptr;
    QPushButton* refreshButton = nullptr;
    QCheckBox *tiltXCheck = nullptr, *tiltYCheck = nullptr, *comaCheck = nullptr, *astigmatismCheck = nullptr,
              *sphericalCheck = nullptr, *higherOrderCheck = nullptr;
    QCheckBox *autoUpdateCheck = nullptr, *autoMeasureCheck = nullptr, *invertFocusCheck = nullptr;
    QLineEdit* statusEdit = nullptr;
    QMenuBar* menuBar = nullptr;
    CommandTable* commands = nullptr;

protected:
    void reject() override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class BusyScope;
    void BuildControls();
    void BuildMenu();
    void ShowStatus(const char* text);
    // Controls to members without a message: the power only when the edit holds one in range.
    void ReadQuietly();
    void SetEnabledDuringRun(bool enabled);
    void FinishDeferredCloses();

    QTimer refreshTimer_;
    int busy_ = 0;
    bool closing_ = false;
    bool closeDeferred_ = false;        // the dialog was closed during a run
    bool viewerCloseDeferred_ = false;  // its viewer was closed during a run
    const QObject* watchedViewer_ = nullptr;  // the viewer whose close events the dialog filters
};

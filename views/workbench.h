// Quarvex's optical workbench: the optics of a star collection's Zernike fit shown as a
// point-spread picture, a 3-D aberration map, an optical summary and the list of terms, whose check
// marks choose the terms that take part. The user edits the optics and presses Calculate; the
// workbench renders the collection's existing fit and never fits.
#pragma once

#include <QDialog>
#include <QPointer>

#include <memory>
#include <string>

class CViewer;
class QCheckBox;
class QComboBox;
class QFrame;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class StarColl;

// The summary figures of one Calculate, from the fit's coefficients z[i] (term i + 1) and the term
// mask g (entry i for term i + 1), each multiplied by unit.
struct OpticalSummary {
    double tilt = 0, focus = 0, astigmatism = 0, coma = 0, spherical = 0;
};
OpticalSummary ComputeOpticalSummary(const double z[], const int g[], double unit);

class CWorkbench : public QDialog {
public:
    CWorkbench();
    ~CWorkbench() override;

    // Builds the window (caption "Quarvex Optical Workbench", 446 x 380 dialog units) and runs
    // OnInitDialog; the caller sets starColl first and shows the window after.
    bool Create();
    bool OnInitDialog();
    void OnCalculate();
    // Enter does nothing; Esc and the close box close the window, which then deletes itself.
    void OnOK() {}
    void OnCancel();
    // true: controls to members (false when an entry is refused, members then unchanged);
    // false: members to controls.
    bool UpdateData(bool save);

    bool waveUnits = true;
    int wavelengthNm = 555;
    int apertureMm = 200;
    double auxLength = 0.125;
    double pixelUm = 6.8;
    // The collection shown, shared with whoever else holds it (the main window's averaged stars
    // live exactly as long as their workbench; a correction dialog's flattener as long as either).
    std::shared_ptr<StarColl> starColl;
    // The two pictures, children of this window; null once one has gone.
    QPointer<CViewer> psfViewer;
    QPointer<CViewer> mapViewer;
    QTreeWidget* termList = nullptr;
    int termFlags[41];
    QFrame* psfFrame = nullptr;
    QFrame* mapFrame = nullptr;
    std::string pvText, rmsText, strehlText, sphericalText, comaText, astigmatismText, tiltText, focusText;
    std::string termCountText = "19";
    QComboBox* termCountCombo = nullptr;
    double focalLength = 2.5;
    std::string referenceText;

    // The controls, for tests and the layout.
    QCheckBox* waveUnitsCheck = nullptr;
    QLineEdit* wavelengthEdit = nullptr;
    QLineEdit* apertureEdit = nullptr;
    QLineEdit* pixelEdit = nullptr;
    QLineEdit* focalEdit = nullptr;
    QComboBox* referenceCombo = nullptr;
    QPushButton* calculateButton = nullptr;
    QLineEdit *pvEdit = nullptr, *rmsEdit = nullptr, *strehlEdit = nullptr, *tiltEdit = nullptr,
              *focusEdit = nullptr, *astigmatismEdit = nullptr, *comaEdit = nullptr, *sphericalEdit = nullptr;

protected:
    void reject() override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void BuildControls();
    CViewer* MakeChildViewer(QFrame* frame, bool map);
    void PlaceViewer(CViewer* viewer, QFrame* frame);
    bool closing_ = false;
};

// The main window's optical commands, reached by command id only (no menu, accelerator or button):
// the averaged stars of the marked images shown in the optical workbench, a field flattener made
// from them or loaded from a *.cff file (the current flattener), the defocused-star analysis and
// the flat-frame analysis.
#pragma once

#include "engine/files/image_prop.h"

#include <QObject>
#include <QPointer>

#include <memory>
#include <string>

class ListWindow;
class CCorrectDlg;
class CWorkbench;
class StarColl;

constexpr int ID_OPTICAL_WORKBENCH = 32883;
constexpr int ID_LOAD_FIELD_FLATTENER = 32903;
constexpr int ID_ANALYZE_DONUTS = 32905;
constexpr int ID_FLATTEN_IMAGE = 32910;
constexpr int ID_FLAT_ANALYSIS = 32911;
constexpr int ID_CREATE_FIELD_FLATTENER = 32918;

class OpticsCommands : public QObject {
public:
    explicit OpticsCommands(ListWindow& dlg);

    // Collects the stars of every marked row into coll and fits the curvature model; returns the
    // number of images added (0 after an error). lastRow receives a copy of the last added row's
    // record. validate: show the coverage and fit warnings.
    int AverageImages(StarColl& coll, ImageProp* lastRow, const std::string& title, bool validate);

    void OpenOpticalWorkbench();
    void CreateFieldFlattener();
    void OnLoadFieldFlattener();
    // A viewer and a correction dialog for each marked image; the current flattener goes to the
    // first dialog whose image has its size.
    void OnFlattenImage();
    void OnAnalyzeDonuts();
    void OnFlatAnalysis();

    // The current flattener, shared with whatever window shows it; none at start.
    std::shared_ptr<StarColl> currentFlattener;
    // The workbench opened last (null once it closed).
    QPointer<CWorkbench> lastWorkbench;
    // The correction dialog opened last (null once it closed).
    QPointer<CCorrectDlg> lastCorrection;

private:
    ListWindow& dlg_;
};

// Registers the commands in the main window's command table (from its constructor).
void InstallOpticsCommands(ListWindow& dlg);
// The main window's optical commands and their state.
OpticsCommands* OpticsCommandsOf(ListWindow& dlg);

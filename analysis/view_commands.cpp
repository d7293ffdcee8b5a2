/*
 * Turns the main window's View, View Stars, header, Charts and Collimation Viewer commands into
 * windows, and lets viewers step through the list. OpenViewImage loads the dark frame once, then
 * hands each marked row to ViewRow, which loads, reduces and shows it either in a new viewer or in
 * the one given. OnViewerStep finds the asking viewer by its serial, picks the neighbouring row
 * with NeighbourRow, marks only that row and reopens it through OpenViewImage or OpenCurvatureMap.
 * The `step` text is set as each stage begins and is what RunGuarded is given with the command's
 * name.
 */
#include "analysis/view_commands.h"

#include "analysis/app_context.h"
#include "analysis/command_ids.h"
#include "analysis/image_list_model.h"
#include "analysis/list_image.h"
#include "analysis/list_window.h"
#include "analysis/map_commands.h"
#include "analysis/realtime_link.h"
#include "analysis/realtime_source.h"
#include "analysis/realtime_step.h"
#include "engine/analysis/star_coll.h"
#include "engine/files/image_loading.h"
#include "engine/image/image_operations.h"
#include "platform/desktop/command_table.h"
#include "platform/desktop/message_pump.h"
#include "platform/desktop/screen_metrics.h"
#include "platform/desktop/window_messages.h"
#include "platform/feedback/feedback.h"
#include "platform/feedback/operation_guard.h"
#include "views/chart_dlg.h"
#include "views/file_prompts.h"
#include "views/fits_header.h"
#include "views/knob_dlg.h"
#include "views/viewer.h"
#include "views/viewer_cascade.h"
#include "views/workbench.h"

#include <QApplication>
#include <QPointer>
#include <QTableView>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

namespace {

// Loads one row's image, reduced and binned as measuring does, and hands it to a viewer.
bool ViewRow(ListWindow& dlg, int row, int mode, CViewer* given, const ImageHeader* dark, const char*& step)
{
    ImageListModel* model = dlg.Model();
    // OpenViewImage skips rows without a record before calling, so prop is not null here.
    ImageProp* prop = model->Prop(row);
    step = "GetItemData";
    // A scale still at or below zero after loading means the file gave none, and the window's
    // default scale is taken instead.
    double scale = -1;
    ImageMeta meta;
    ImagePtr image{LoadImageFile(prop->fullPath, &scale, &meta)};
    // False here makes the caller show the cannot-load message for this row.
    if (!image)
        return false;
    // dark is null when reduction is off, no dark path is set or the dark file failed to load.
    ReduceListImage(image, dark, step);
    if (scale <= 0)
        dlg.GetDefaultScale(scale);
    prop->pixelSize = meta.pixelSize;
    ImagePtr display;
    if (mode == 3) {
        // The stars are found on a grey copy; their circles go into the image, and the unmarked
        // copy gives the display its range.
        StarColl coll;
        coll.snThreshold = dlg.snThreshold;
        // When ToGrayscale returns null no stars are marked and the viewer gets a null display
        // copy.
        display.reset(ToGrayscale(image.get()));
        if (display) {
            coll.AddImage(display.get(), nullptr);
            coll.MarkStars(image.get());
        }
    }
    // Owns only a viewer made here, so an exception before Create deletes it instead of leaking
    // it; for a given viewer it stays null.
    std::unique_ptr<CViewer> created{given ? nullptr : new CViewer};
    CViewer* viewer = given ? given : created.get();
    viewer->image = image.release();
    viewer->displayImage = display.release();
    viewer->title = prop->fullPath;
    // Zero when the window does not show arcseconds.
    viewer->scale = dlg.inArcsecs ? scale : 0;
    viewer->isMap = false;
    const QPoint position = NextViewerPosition(g_ViewerCascade, GetScreenMetrics());
    viewer->posX = position.x();
    viewer->posY = position.y();
    viewer->kind = mode;
    // A weak reference: once the record leaves the list, OnViewerStep cannot lock it and starts
    // from the first or last row.
    viewer->imageProp = model->PropRef(row);
    // A given viewer is refilled in place; only a new one needs Create.
    if (given) {
        viewer->InitView();
    } else {
        viewer->Create();
        created.release();  // the viewer owns itself from now on
    }
    viewer->showNormal();
    return true;
}

// Clears every mark and marks `row` alone, by checkbox or by selection as the list is set up, then
// flags the selection as changed.
void MarkOnly(ListWindow& dlg, int row)
{
    dlg.OnUncheckAll();
    if (dlg.useCheckboxes)
        dlg.Model()->SetChecked(row, true);
    else
        dlg.List()->selectRow(row);
    dlg.selectionChanged = 1;
}

}  // namespace

void OpenViewImage(ListWindow& dlg, int mode, CViewer* viewer)
{
    const char* step = "Enter";
    RunGuarded("OpenViewImage", step, [&] {
        WaitCursor wait;
        step = "LoadDark";
        ImagePtr dark;
        // Both the reduction switch and a dark path are needed; the dark frame is loaded once for
        // all rows.
        if (dlg.reduction && !dlg.darkFramePath.empty()) {
            double darkScale = -1;
            dark.reset(LoadImageFile(dlg.darkFramePath, &darkScale));
        }
        step = "BeforeLoop";
        // MarkedRows is read once, before any row is shown.
        for (int row : dlg.MarkedRows()) {
            const ImageProp* prop = dlg.Model()->Prop(row);
            if (!prop)
                continue;
            // Copied first so the error message does not rely on prop once ViewRow has run.
            const std::string path = prop->fullPath;
            bool shown = false;
            // Catching everything keeps one bad file from ending the loop; the remaining rows are
            // still shown.
            try {
                shown = ViewRow(dlg, row, mode, viewer, dark.get(), step);
            } catch (...) {
                shown = false;
            }
            if (!shown)
                ShowCannotLoadImage(dlg.Widget(), path);  // then the next row
        }
        step = "DarkDealloc";
    });
}

// Worked cases for 5 rows: next from 4 gives 5, wrapped to 0; next from -1 gives 0; previous from
// 0 gives -1, wrapped to 4; previous from -1 also gives 4.
int NeighbourRow(int row, int rowCount, bool next)
{
    if (rowCount <= 0)
        return -1;
    if (next) {
        const int chosen = (row < 0 ? -1 : row) + 1;
        return chosen >= rowCount ? 0 : chosen;
    }
    const int chosen = (row < 0 ? 0 : row) - 1;
    return chosen < 0 ? rowCount - 1 : chosen;
}

LResult OnViewerStep(ListWindow& dlg, LParam serial, bool next)
{
    // Found by serial rather than pointer, since the viewer may have closed between posting the
    // request and its handling.
    CViewer* viewer = CViewer::FindBySerial(serial);
    if (!viewer)
        return 0;  // closed meanwhile
    CommandGuard guard;
    if (!guard)
        return 0;  // a long run is in progress
    const std::shared_ptr<ImageProp> prop = viewer->imageProp.lock();
    const int current = prop ? dlg.Model()->FindRow(prop.get()) : -1;
    const int row = NeighbourRow(current, dlg.Model()->rowCount(), next);
    if (row < 0)
        return 0;
    // Marking first matters: OpenViewImage and OpenCurvatureMap both act on the marked rows, and a
    // given viewer must receive exactly one.
    MarkOnly(dlg, row);
    if (viewer->isMap)
        OpenCurvatureMap(dlg, viewer->threeD ? 1 : 0, 0, viewer, 0);  // a wavefront map comes back as a curvature map
    else
        OpenViewImage(dlg, viewer->kind, viewer);
    return 0;
}

void OnViewImageHeader(ListWindow& dlg)
{
    ImageListModel* model = dlg.Model();
    for (int row : dlg.MarkedRows()) {
        // The shared_ptr keeps the record alive while its modal header viewer reads it.
        const std::shared_ptr<ImageProp> prop = model->PropRef(row).lock();
        if (!prop)
            continue;
        // Owned by the main window so that it is modal to it alone: the viewers stay in use.
        CFitsHeader header(dlg.Widget());
        header.prop = *prop;
        header.DoModal();
    }
}

void OnChart(ListWindow& dlg)
{
    const char* step = "Enter";
    RunGuarded("OnChart", step, [&] {
        ImageListModel* model = dlg.Model();
        const int rows = model->rowCount();
        if (rows == 0)
            return;
        bool unmeasured = false;
        for (int row = 0; row < rows; ++row)
            if (const ImageProp* prop = model->Prop(row); prop && prop->fwhm <= 0)
                unmeasured = true;
        if (unmeasured) {
            const MsgAnswer answer = ShowMessage("Quarvex Report",
                                                 "All images need to measured prior to charting. Would you like to "
                                                 "measure all the images now?",
                                                 MsgButtons::YesNoCancel, MsgIcon::Question, dlg.Widget());
            if (answer != MsgAnswer::Yes)
                return;
            step = "OnMeasureAll";
            dlg.OnMeasureAll(0, 1);
        }
        step = "Create";
        // The chart window owns itself; FreeOpenWindows deletes any still open at the end.
        auto* chart = new CChartDlg(model->Records());
        chart->xColumn = 15;  // Date & Time
        chart->yColumn = 3;   // FWHM
        chart->Create();
    });
}

void OnCollimationViewer(ListWindow& dlg)
{
    // Held in a unique_ptr so that the early return below deletes it.
    auto knob = std::make_unique<CKnobDlg>();
    dlg.averagingIndex = 0;
    if (!PrepareRealTimeSource(dlg))
        return;
    knob->knobs.knobNames[0] = QStringLiteral("A");
    knob->knobs.knobNames[1] = QStringLiteral("B");
    knob->knobs.knobNames[2] = QStringLiteral("C");
    knob->knobs.knobPulls = dlg.knobPulls;
    knob->knobs.mirrorFlip = dlg.mirrorFlip ? 3 : 0;
    knob->knobs.alternate = dlg.alternateDirections ? -1 : 0;
    knob->Create();
    knob.release()->show();  // the window owns itself from now on
}

void FreeOpenWindows()
{
    // Windows closed by the user wait for deletion; those still open go now.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Collected before any deletion, so nothing is destroyed while the top-level windows are being
    // scanned.
    std::vector<QPointer<QWidget>> windows;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (!w->parentWidget() && (dynamic_cast<CViewer*>(w) || dynamic_cast<CChartDlg*>(w) ||
                                   dynamic_cast<CKnobDlg*>(w) || dynamic_cast<CWorkbench*>(w)))
            windows.emplace_back(w);
    for (const QPointer<QWidget>& w : windows)
        delete w.data();  // null when an earlier deletion took it along
    // Carries out any deferred deletions posted while these windows were being destroyed.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void InstallViewCommands(ListWindow& dlg)
{
    // The menu and button ids share one handler; every lambda keeps a reference, so dlg must
    // outlive its handlers.
    for (int id : {ID_VIEW, IDC_VIEW})
        dlg.SetCommandHandler(id, [&dlg] { OpenViewImage(dlg, 0, nullptr); });
    dlg.SetCommandHandler(ID_VIEW_STARS, [&dlg] { OpenViewImage(dlg, 3, nullptr); });
    dlg.SetCommandHandler(ID_VIEW_HEADER, [&dlg] { OnViewImageHeader(dlg); });
    for (int id : {ID_CHARTS, IDC_CHARTS})
        dlg.SetCommandHandler(id, [&dlg] { OnChart(dlg); });
    dlg.SetCommandHandler(ID_COLLIMATION_VIEWER, [&dlg] { OnCollimationViewer(dlg); });
    // Runs through the command table, so a double-click takes exactly the View command's path.
    QObject::connect(dlg.List(), &QAbstractItemView::doubleClicked, dlg.Widget(), [&dlg] { dlg.Commands().Run(ID_VIEW); });
    // wParam is unused; lParam carries the viewer's serial.
    dlg.Messages().On(WM_VIEWER_NEXT, [&dlg](WParam, LParam l) { return OnViewerStep(dlg, l, true); });
    dlg.Messages().On(WM_VIEWER_PREV, [&dlg](WParam, LParam l) { return OnViewerStep(dlg, l, false); });
}

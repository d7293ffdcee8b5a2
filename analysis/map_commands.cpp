/*
 * Builds the curvature, wavefront and point-spread maps from the stars of the marked list rows,
 * and binds the commands that open them. OpenCurvatureMap either prepares an empty real-time
 * viewer or walks the model's rows, passing each marked one to AddRow. AddRow loads, reduces and
 * greys the image, then adds its stars to a MapRun that holds the collection, dark frame, canvas
 * and optical values. DrawMapRun then fits the matrix and draws into the canvas, which the viewer
 * takes over, and ShowViewer creates or re-initialises the viewer last. The step pointer is
 * advanced at each stage and shared with RunGuarded.
 */
#include "analysis/map_commands.h"

#include "analysis/app_context.h"
#include "analysis/command_ids.h"
#include "analysis/image_list_model.h"
#include "analysis/list_image.h"
#include "analysis/list_window.h"
#include "analysis/realtime_source.h"
#include "engine/analysis/star_coll.h"
#include "engine/files/image_loading.h"
#include "engine/image/c_number.h"
#include "engine/image/image_operations.h"
#include "platform/desktop/command_table.h"
#include "platform/desktop/message_pump.h"
#include "platform/desktop/screen_metrics.h"
#include "platform/desktop/window_messages.h"
#include "platform/feedback/feedback.h"
#include "platform/feedback/operation_guard.h"
#include "views/file_prompts.h"
#include "views/viewer.h"
#include "views/viewer_cascade.h"

#include <QProgressBar>
#include <QWidget>

#include <algorithm>
#include <exception>
#include <memory>
#include <string>

namespace {

// What the rows of one map run have given so far.
struct MapRun {
    StarColl coll;
    ImagePtr dark;
    ImagePtr canvas;          // grey copy of the first image, drawn into and handed to the viewer
    int imageCount = 0;       // rows added, also those the collection refused
    std::string lastFile;
    double scale = 0;         // arcseconds per pixel, 0 until a row gives it
    double pixelSize = 0;     // micrometres, 0 until a row gives it
    double focalLength = 0;   // metres, 0 until a row gives it
    // Holds the last added row's record without keeping it alive; it becomes the viewer's
    // imageProp.
    std::weak_ptr<ImageProp> lastRecord;
};

// Adds one marked row's stars to the run. False when its file cannot be loaded.
bool AddRow(ListWindow& dlg, MapRun& run, ImageProp& prop, const std::weak_ptr<ImageProp>& record,
            const char*& step)
{
    // step refers to the caller's pointer, so stage names set here stay visible after this
    // returns.
    step = "GetItemData";
    // Starts at -1, so a loader that gives no scale leaves it below the 0.01 limit checked further
    // down.
    double rowScale = -1;
    ImageMeta meta;
    ImagePtr image{LoadImageFile(prop.fullPath, &rowScale, &meta)};
    if (!image)
        return false;
    ReduceListImage(image, run.dark.get(), step);
    prop.pixelSize = float(meta.pixelSize);
    // Colour images are reduced to one channel before their stars are added; if that conversion
    // fails, the colour image is used as it is.
    if (image->nChannels > 1) {
        if (ImagePtr grey{ToGrayscale(image.get())})
            image = std::move(grey);
    }
    // Only the first loaded row fills the canvas; later rows only add stars.
    if (!run.canvas)
        run.canvas.reset(ToGrayscale(image.get()));
    if (run.pixelSize <= 0)
        run.pixelSize = prop.pixelSize;
    // The first positive pixel size and focal length win, and the header's focal length beats the
    // row's; a focal length of 2500 becomes 2.5 metres.
    const double focalMm = meta.focalLength > 0 ? meta.focalLength : prop.focalLength;
    if (run.focalLength <= 0 && focalMm > 0)
        run.focalLength = focalMm * 0.001;
    run.coll.AddImage(image.get(), nullptr);
    dlg.PumpWithMenuDisabled();
    if (run.scale == 0 && dlg.inArcsecs) {
        // Asked once: a scale still unknown after the question stays as the question left it.
        if (rowScale < 0.01)
            dlg.GetDefaultScale(rowScale);
        run.scale = rowScale;
    }
    run.lastRecord = record;
    ++run.imageCount;
    run.lastFile = prop.fileName;
    return true;
}

// Creates a new viewer (which then owns itself) or sets the given one up again, and shows it.
void ShowViewer(CViewer* viewer, std::unique_ptr<CViewer>& created)
{
    // Only a viewer made by OpenCurvatureMap is in created, so here viewer and created point to
    // the same object; release hands ownership over after Create.
    if (created) {
        created->Create();
        created.release();
    } else {
        viewer->InitView();
    }
    viewer->showNormal();
}

// Fits the matrix from the collected stars and draws the map into run.canvas; a given viewer skips
// the coverage check. A coverage warning holds back the later fit-error warning, so this shows at
// most one message.
void DrawMapRun(ListWindow& dlg, MapRun& run, CViewer* viewer, bool given, int mode, const char*& step)
{
    bool warned = false;
    step = "ValidateStars";
    if (!given) {
        const int coverage = run.coll.ValidateStars(run.canvas.get(), 1);
        // 0 means too few stars and -1 stars too bunched; any other value passes without a
        // message.
        if (coverage == 0 || coverage == -1) {
            dlg.ShowTimedMessage("Quarvex",
                                  coverage == 0 ? "Image may not contain enough stars for a good fit"
                                                : "Stars are not spread out enough for a good fit",
                                  5000);
            warned = true;
        }
    }
    step = "ComputeMatrix";
    double rms = 0;
    std::unique_ptr<double[]> m(run.coll.ComputeMatrix(&rms));
    if (!m)
        return;  // the viewer shows the undrawn canvas
    // An RMS error above one pixel warns; an rms of 1.37 is shown as "Fit Error=1.37px".
    if (rms > 1.0 && !warned)
        dlg.ShowTimedMessage("Quarvex",
                              CFormat("Image does not contain enough stars (or they are not spread out enough) for a "
                                      "good fit\r\nFit Error=%2.2lfpx",
                                      rms),
                              5000);
    // The file name becomes the title only when the map comes from a single image.
    if (run.imageCount == 1)
        viewer->title = run.lastFile;
    viewer->fitError = rms;
    step = "ComputeCurvature";
    // Micrometres become metres, 5.4 giving 5.4e-6, with 6.8 used when no row gave a pixel size;
    // wavelength and aperture are fixed.
    run.coll.pixelSize = (run.pixelSize > 0 ? run.pixelSize : 6.8) * 1e-6;
    run.coll.wavelength = 555.0;
    run.coll.aperture = 0.25;
    run.coll.focalLength = run.focalLength > 0 ? run.focalLength : kDefaultMapFocalLength;
    ImageHeader* drawn = run.coll.DrawMap(run.canvas.get(), m.get(), mode);
    if (drawn && drawn != run.canvas.get())
        run.canvas.reset(drawn);  // the point-spread picture comes as a new image
    viewer->axisX = int(run.coll.centreX);
    viewer->axisY = int(run.coll.centreY);
    // The viewer takes the first six fit coefficients, so the matrix must hold at least six
    // values.
    std::copy(m.get(), m.get() + 6, viewer->coeffs);
    step = "delete mat";
}

}  // namespace

void OpenCurvatureMap(ListWindow& dlg, int threeD, int realTime, CViewer* given, int mode)
{
    WaitCursor wait;
    const char* step = "Enter";
    RunGuarded("OpenCurvatureMap", step, [&] {
        step = "NewViewer";
        std::unique_ptr<CViewer> created;
        if (!given) {
            created = std::make_unique<CViewer>();
            created->kind = 0;
        }
        CViewer* viewer = given ? given : created.get();
        // Taken before the loop so that a given viewer closed during the pump is found missing by
        // lookup, not through its pointer.
        const LParam serial = viewer->Serial();
        viewer->title = "Field Curvature Map";
        viewer->isMap = true;
        // Taken up front, so the cascade advances even when no viewer is shown.
        const QPoint position = NextViewerPosition(g_MapCascade, GetScreenMetrics());

        if (realTime) {
            viewer->scale = 0;
            viewer->posX = position.x();
            viewer->posY = position.y();
            viewer->realTime = true;
            viewer->image = nullptr;
            viewer->displayImage = nullptr;
            viewer->imageCount = 0;
            viewer->threeD = threeD != 0;
            dlg.averagingIndex = 0;
            if (!PrepareRealTimeSource(dlg))
                return;  // the new viewer is discarded
            step = "NewImageView-Create";
            ShowViewer(viewer, created);
            return;
        }

        MapRun run;
        run.coll.snThreshold = dlg.snThreshold;
        step = "LoadDark";
        if (dlg.reduction && !dlg.darkFramePath.empty()) {
            double darkScale = -1;
            run.dark.reset(LoadImageFile(dlg.darkFramePath, &darkScale));
        }
        ImageListModel* model = dlg.Model();
        QProgressBar* progress = dlg.Progress();
        const int marked = dlg.CountMarkedItems();
        EscKeyPressed();  // forget earlier presses
        // max keeps the range non-empty with no marked row; the value is capped at marked because
        // r counts every row, so with 3 marked of 10 the bar stops at 3.
        progress->setRange(0, std::max(marked, 1));
        step = "BeforeLoop";
        for (int r = 0; r < model->rowCount(); ++r) {
            progress->setValue(std::min(r, marked));
            dlg.PumpWithMenuDisabled();
            if (EscKeyPressed())
                break;  // the map is drawn from the images added so far
            if (!dlg.IsRowMarked(r))
                continue;
            // The record stays alive for this row even if the pump removes it from the list.
            const std::weak_ptr<ImageProp> record = model->PropRef(r);
            const std::shared_ptr<ImageProp> prop = record.lock();
            if (!prop)
                continue;
            // A row that throws is reported with the exception text where there is one, and the
            // loop goes on to the next row.
            try {
                if (!AddRow(dlg, run, *prop, record, step))
                    ShowCannotLoadImage(dlg.Widget(), prop->fullPath);
            } catch (const std::exception& e) {
                ShowCannotLoadImage(dlg.Widget(), prop->fullPath, e.what());
            } catch (...) {
                ShowCannotLoadImage(dlg.Widget(), prop->fullPath);
            }
        }
        step = "DoneLoop";
        dlg.PumpWithMenuDisabled();

        if (given && !CViewer::FindBySerial(serial)) {
            // The viewer was closed while the rows were read: nothing to show.
        } else if (run.imageCount < 1 || run.coll.starCount < 1 || !run.canvas) {
            run.canvas.reset();
            created.reset();
            dlg.ShowTimedMessage("Quarvex", "No images to analyze!", 5000);
        } else {
            viewer->imageProp = run.lastRecord;
            // DrawMapRun may replace run.canvas with a new image, so the canvas is released to the
            // viewer only after drawing.
            DrawMapRun(dlg, run, viewer, given != nullptr, mode, step);
            viewer->image = run.canvas.release();
            viewer->displayImage = nullptr;
            viewer->imageCount = run.imageCount;
            viewer->posX = position.x();
            viewer->posY = position.y();
            viewer->scale = run.scale;
            viewer->starCount = run.coll.starCount;
            viewer->threeD = threeD != 0;
            if (mode == 2) {
                // The point-spread picture is shown flat, with a stronger gamma.
                viewer->isMap = false;
                viewer->threeD = false;
                viewer->logStretch = false;
                viewer->gamma = 800;
            }
            step = "dlgCreate";
            ShowViewer(viewer, created);
        }
        // Reached on every non-real-time path, so the bar is reset whether or not a viewer was
        // shown.
        progress->setValue(0);
        step = "DarkDealloc";
    });
}

// Each command id maps to a fixed threeD, realTime and mode triple; the lambda copies its entry
// and refers to dlg, so dlg must outlive its handlers.
void InstallMapCommands(ListWindow& dlg)
{
    struct Command {
        int id;
        int threeD, realTime, mode;
    };
    for (const Command c : {Command{ID_CURVATURE_MAP, 0, 0, 0}, Command{IDC_CURVATURE, 0, 0, 0},
                            Command{ID_3D_PLOT, 1, 0, 0}, Command{IDC_3D_PLOT, 1, 0, 0},
                            Command{ID_REALTIME_MAP, 0, 1, 0}, Command{ID_REALTIME_3D, 1, 1, 0},
                            Command{ID_WAVEFRONT_MAP, 0, 0, 1}, Command{ID_PSF_MAP, 0, 0, 2}})
        dlg.SetCommandHandler(c.id, [&dlg, c] { OpenCurvatureMap(dlg, c.threeD, c.realTime, nullptr, c.mode); });
}

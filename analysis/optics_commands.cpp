/*
 * Runs commands over the list's marked rows. Stars are averaged into a StarColl for the optical
 * workbench or a new field flattener, or a flattener is loaded from a file. Donut viewers,
 * flatten-correction dialogs and a contour map of the mean flat frame can also be opened.
 * ForEachMarkedRow walks rows with progress, event pumping and Esc, reporting errors per file.
 * ForEachMarkedRecord walks them quietly with one MeasureRun that holds the dark frame.
 * currentFlattener is set by creating or loading a flattener and handed to the first correction
 * dialog whose image has the same size.
 */
#include "analysis/optics_commands.h"

#include "analysis/app_context.h"
#include "analysis/app_globals.h"
#include "analysis/image_list_model.h"
#include "analysis/list_window.h"
#include "analysis/measure_run.h"
#include "engine/analysis/contour_map.h"
#include "engine/analysis/star_coll.h"
#include "engine/files/image_loading.h"
#include "engine/image/c_number.h"
#include "engine/image/image_header.h"
#include "engine/image/image_operations.h"
#include "engine/measure/engine_hooks.h"
#include "engine/measure/image_analyzer.h"
#include "platform/desktop/command_table.h"
#include "platform/desktop/message_pump.h"
#include "platform/desktop/window_messages.h"
#include "platform/feedback/feedback.h"
#include "platform/feedback/operation_guard.h"
#include "views/bar_progress.h"
#include "views/correct_dlg.h"
#include "views/file_prompts.h"
#include "views/viewer.h"
#include "views/viewer_cascade.h"
#include "views/workbench.h"

#include <QProgressBar>
#include <QWidget>

#include <cmath>
#include <exception>
#include <vector>

namespace {

const char* const kFlattenerFilter = "Field Flattener files (*.cff)";
const char* const kNoGoodFit = "Image may not contain enough stars for a good fit";

// A row's image read, reduced and binned as the measuring run does it; null when it cannot be read.
ImagePtr LoadRow(const MeasureRun& run, const std::string& path, bool grey)
{
    RowImage row;
    if (!MeasureRun::Load(path, row) || !row.image)
        return nullptr;
    // The DarkFits test matches SubtractDark's own condition.
    if (run.DarkFits(row.image.get()))
        run.SubtractDark(row.image.get());
    MeasureRun::ApplyBayer(row, TheAppContext().sensorType);
    // Only multi-plane images are converted; if conversion fails the colour image is kept.
    if (grey && row.image && row.image->nChannels > 1) {
        ImagePtr g(ToGrayscale(row.image.get()));
        if (g)
            row.image = std::move(g);
    }
    return std::move(row.image);
}

// Walks the marked rows as the long loops do: the progress bar, the pump and Esc between rows. `each`
// gets the row's record, which stays alive for that row even if the pump removes the row; what it
// throws is reported against the row's file and the walk goes on.
template <class Each>
void ForEachMarkedRow(ListWindow& dlg, Each each)
{
    // The count is taken before the loop; the range of at least 1 keeps a valid bar even with
    // nothing marked.
    const int marked = dlg.CountMarkedItems();
    EscKeyPressed();  // forget earlier presses
    dlg.Progress()->setRange(0, std::max(marked, 1));
    ImageListModel* model = dlg.Model();
    // rowCount is read on every pass because the pump can change the list.
    for (int r = 0; r < model->rowCount(); ++r) {
        // r counts all rows, so the value is clamped: with 10 rows and 3 marked the bar stops at
        // 3.
        dlg.Progress()->setValue(std::min(r, marked));
        dlg.PumpWithMenuDisabled();
        if (EscKeyPressed())
            break;
        if (!dlg.IsRowMarked(r))
            continue;
        // Locking the weak reference keeps the record alive through each, even if the row is
        // removed meanwhile.
        std::shared_ptr<ImageProp> prop = model->PropRef(r).lock();
        if (!prop)
            continue;
        // The path is copied before each runs, so the report names the file the row had at the
        // start.
        const std::string path = prop->fullPath;
        try {
            each(*prop);
        } catch (const std::exception& e) {
            ShowCannotLoadImage(dlg.Widget(), path, e.what());
        } catch (...) {
            ShowCannotLoadImage(dlg.Widget(), path);
        }
    }
}

// The marked rows' records in list order, each with the run that reduces their images (the dark frame
// when reduction is on). A row whose work throws is passed over.
template <class Each>
void ForEachMarkedRecord(ListWindow& dlg, Each each)
{
    // One run per walk, so the dark frame is loaded once. If it cannot be loaded, rows are simply
    // not reduced.
    MeasureRun run(dlg.snThreshold);
    if (dlg.reduction && !dlg.darkFramePath.empty())
        run.LoadDark(dlg.darkFramePath);
    ImageListModel* model = dlg.Model();
    for (int r = 0; r < model->rowCount(); ++r) {
        if (!dlg.IsRowMarked(r))
            continue;
        std::shared_ptr<ImageProp> prop = model->PropRef(r).lock();
        if (!prop)
            continue;
        try {
            // Unlike ForEachMarkedRow, failures here are not reported.
            each(run, prop);
        } catch (...) {
            // A row that fails is passed over.
        }
    }
}

// A viewer of a row's image (or, without one, waiting for the picture its dialog gives it), shown at
// the cascade's next position.
CViewer* OpenRowViewer(const std::string& title, const std::shared_ptr<ImageProp>& prop, QPoint& cascade,
                       ImagePtr image)
{
    auto* v = new CViewer;
    // waiting is taken before release empties the pointer.
    const bool waiting = !image;
    // The viewer takes the raw image pointer.
    v->image = image.release();
    v->title = title;
    v->scale = 0;
    v->isMap = false;
    v->kind = 0;
    v->imageProp = prop;
    // The cascade is passed by reference and advanced for the next viewer.
    const QPoint at = NextViewerPosition(cascade, GetScreenMetrics());
    v->posX = at.x();
    v->posY = at.y();
    v->Create();
    // Only a viewer still waiting for its picture is moved explicitly after Create.
    if (waiting)
        v->move(at);
    v->show();
    return v;
}

}  // namespace

// Parented to the window's widget, so Qt deletes it with the window and OpticsCommandsOf can find
// it among the children.
OpticsCommands::OpticsCommands(ListWindow& dlg) : QObject(dlg.Widget()), dlg_(dlg)
{
    setObjectName(QStringLiteral("OpticsCommands"));
}

int OpticsCommands::AverageImages(StarColl& coll, ImageProp* lastRow, const std::string& title, bool validate)
{
    WaitCursor wait;
    const std::string operation = "Average Images: " + title;
    const char* step = "Enter";
    int count = 0;
    // If the guarded work fails, 0 is returned even when rows were added.
    const bool ok = RunGuarded(operation.c_str(), step, [&] {
        MeasureRun run(dlg_.snThreshold);
        BarProgress progress(dlg_.Progress());
        double pixelSize = 0;
        step = "LoadDark";
        if (dlg_.reduction && !dlg_.darkFramePath.empty())
            run.LoadDark(dlg_.darkFramePath);

        double scale = 0;
        ImagePtr kept;
        step = "BeforeLoop";
        ForEachMarkedRow(dlg_, [&](ImageProp& prop) {
            step = "GetItemData";
            // Grey images, so the collection always gets one plane.
            ImagePtr image = LoadRow(run, prop.fullPath, true);
            if (!image)
                return;
            GetImageParams(prop);
            // The first positive pixel size is kept for the curvature settings after the loop.
            if (pixelSize <= 0)
                pixelSize = prop.pixelSize;
            // These are overwritten for each row, so each AddImage uses that row's optics.
            coll.pixelSize = prop.pixelSize * 1e-6;
            coll.focalLength = prop.focalLength * 0.001;
            coll.AddImage(image.get(), &progress);
            // The last image added is kept for ValidateStars.
            kept = std::move(image);
            dlg_.PumpWithMenuDisabled();
            // The scale is fixed from the first row only; a row scale below 0.01 is replaced by
            // the window's default.
            if (scale == 0 && dlg_.inArcsecs) {
                double rowScale = prop.scale;
                if (rowScale < 0.01)
                    dlg_.GetDefaultScale(rowScale);
                scale = rowScale;
            }
            if (lastRow)
                *lastRow = prop;
            ++count;
        });
        step = "DoneLoop";
        dlg_.PumpWithMenuDisabled();

        // A fit needs at least one image and at least one star.
        if (count > 0 && coll.starCount > 0) {
            bool warned = false;
            if (validate) {
                step = "ValidateStars";
                const int v = coll.ValidateStars(kept.get(), 1);
                // 0 and -1 each give a warning, and a second warning on the fit error is then held
                // back.
                if (v == 0 || v == -1) {
                    dlg_.ShowTimedMessage(kProgramName,
                                           v == 0 ? kNoGoodFit : "Stars are not spread out enough for a good fit", 5000);
                    warned = true;
                }
            }
            step = "ComputeMatrix";
            double rms = 0;
            std::unique_ptr<double[]> m(coll.ComputeMatrix(&rms));
            if (m) {
                // Example: rms 1.4 with no earlier warning shows "Fit Error=1.40px".
                if (validate && rms > 1.0 && !warned)
                    dlg_.ShowTimedMessage(kProgramName,
                                           CFormat("Image does not contain enough stars (or they are not spread out "
                                                   "enough) for a good fit\r\nFit Error=%2.2lfpx",
                                                   rms),
                                           5000);
                step = "ComputeCurvature";
                // 6.8 is the fallback when no row had a positive pixel size.
                coll.pixelSize = (pixelSize > 0 ? pixelSize : 6.8) * 1e-6;
                coll.wavelength = 555.0;
                coll.aperture = 0.25;
                // The six coefficients are copied before m frees them at the end of the block.
                std::copy(m.get(), m.get() + 6, coll.flattenerCoeffs);
            }
        }
        dlg_.Progress()->setValue(0);
        step = "DarkDealloc";
    });
    return ok ? count : 0;
}

void OpticsCommands::OpenOpticalWorkbench()
{
    const char* step = "Enter";
    RunGuarded("OpenOpticalWorkbench", step, [&] {
        auto coll = std::make_shared<StarColl>();
        coll->snThreshold = dlg_.snThreshold;
        ImageProp last;
        // A count of 0 or less, including a failed average, opens nothing.
        if (AverageImages(*coll, &last, "Optical Workbench", true) <= 0)
            return;
        // The workbench renders a fit; averaged stars have none until it is made here.
        step = "FitZernike";
        BarProgress progress(dlg_.Progress());
        // The term count is set before the fit, which starts from the averaged flattenerCoeffs.
        coll->termCount = 20;
        std::unique_ptr<double[]> fit(
            coll->FitZernikeProgress(coll->flattenerCoeffs, nullptr, nullptr, nullptr, &progress, false));
        dlg_.Progress()->setValue(0);
        step = "Create";
        auto* w = new CWorkbench;
        w->starColl = coll;  // the workbench holds the collection; it goes when the workbench closes
        w->pixelUm = coll->pixelSize * 1e6;
        w->wavelengthNm = int(coll->wavelength);
        w->Create();
        w->show();
        // lastWorkbench holds the newest workbench.
        lastWorkbench = w;
    });
}

void OpticsCommands::CreateFieldFlattener()
{
    WaitCursor wait;
    const char* step = "Enter";
    RunGuarded("Create FieldFlattener", step, [&] {
        auto coll = std::make_shared<StarColl>();
        coll->snThreshold = dlg_.snThreshold;
        ImageProp last;
        if (AverageImages(*coll, &last, "Create Field Flattener", true) <= 0)
            return;
        // The last averaged row's record goes with the flattener.
        coll->imageProp = last;
        step = "Flatten";
        BarProgress progress(dlg_.Progress());
        bool made = false;
        coll->Flatten(nullptr, nullptr, 1.0, true, nullptr, 0, nullptr, &progress, false, &made);
        // The stars are freed once Flatten has used them.
        coll->FreeStars();
        dlg_.Progress()->setValue(0);
        if (!made || coll->zernikeFitFailed) {
            // The previous flattener stays current.
            dlg_.ShowTimedMessage(kProgramName, kNoGoodFit, 5000);
            return;
        }
        // The flattener becomes current before the save, so a cancelled or failed save still keeps
        // it.
        currentFlattener = coll;
        step = "Save";
        const std::string path =
            PromptSaveFile(dlg_.Widget(), "Create Field Flattener", kFlattenerFilter, "QRVX_FieldFlattener", "cff");
        // A failed save is told; the flattener stays current under its generated name.
        SaveFailure failure;
        // An empty path means the prompt was cancelled; that is not reported as a failure.
        if (!path.empty() && coll->SaveFlattener(path, &failure)) {
            coll->flattenerName = path;
        } else {
            if (!path.empty())
                ShowSaveFailure(dlg_.Widget(), "StarColl::SaveFlattener", failure);
            coll->flattenerName = "Generated Flattener";
        }
    });
}

void OpticsCommands::OnLoadFieldFlattener()
{
    const std::string path = PromptOpenFile(dlg_.Widget(), "Load Field Flattener", kFlattenerFilter, "QRVX_FieldFlattener.cff");
    if (path.empty())
        return;
    auto coll = std::make_shared<StarColl>();
    coll->snThreshold = dlg_.snThreshold;
    // A failed load leaves currentFlattener as it was.
    if (!coll->LoadFlattener(path))
        return;  // reported by the loader; the current flattener stays
    coll->flattenerName = path;
    // The loaded flattener replaces any earlier current one.
    currentFlattener = coll;
    dlg_.ShowTimedMessage(kProgramName, "Field Flattener loaded and ready to use", 5000);
}

void OpticsCommands::OnAnalyzeDonuts()
{
    ForEachMarkedRecord(dlg_, [&](MeasureRun& run, const std::shared_ptr<ImageProp>& prop) {
        ImagePtr image = LoadRow(run, prop->fullPath, false);
        if (!image)
            return;
        ImageAnalyzer analyzer;
        double cx = 0, cy = 0, ox = 0, oy = 0;
        analyzer.AnalyzeDonut(image.get(), &cx, &cy, &ox, &oy);
        // The viewer takes the analyzed image.
        OpenRowViewer(prop->fullPath, prop, g_DonutCascade, std::move(image));
    });
}

void OpticsCommands::OnFlattenImage()
{
    ForEachMarkedRecord(dlg_, [&](MeasureRun& run, const std::shared_ptr<ImageProp>& prop) {
        RowImage row;
        std::vector<std::string> lines;
        int lineCount = 0;
        // The file is read directly rather than through LoadRow, because the dialog also needs the
        // header lines and their count.
        row.image.reset(LoadImageFile(prop->fullPath, &row.scale, &row.meta, &lines, &lineCount));
        if (!row.image)
            return;
        if (run.DarkFits(row.image.get()))
            run.SubtractDark(row.image.get());
        MeasureRun::ApplyBayer(row, TheAppContext().sensorType);
        if (!row.image)
            return;

        // The viewer opens without an image and waits for the picture the dialog gives it.
        CViewer* v = OpenRowViewer(FlattenedTitle(prop->fullPath), prop, g_FlattenCascade, nullptr);

        auto* c = new CCorrectDlg(v);
        if (lineCount > 0) {
            // The lines are cut to the reported count before the dialog takes them.
            lines.resize(std::min<size_t>(lines.size(), size_t(lineCount)));
            c->headerLines = std::move(lines);
            c->headerLineCount = int(c->headerLines.size());
        }
        const int width = row.image->width, height = row.image->height;
        c->image = std::move(row.image);
        // The dialog gets its own image and the window's current threshold.
        c->snThreshold = dlg_.snThreshold;
        // Copies: the row may be removed while the dialog is open.
        c->row.scale = prop->scale;
        c->row.focalLength = prop->focalLength;
        c->row.pixelSize = prop->pixelSize;
        // The current flattener goes to the first dialog whose image has its size.
        if (currentFlattener && currentFlattener->width == width && currentFlattener->height == height) {
            // Once moved, the flattener is no longer current: with two marked rows of its size,
            // only the first dialog gets it.
            c->flattener = std::move(currentFlattener);
            currentFlattener.reset();
            c->useFlattener = true;
            c->flattenerName = c->flattener->flattenerName;
        } else {
            c->useFlattener = false;
            c->flattenerName.clear();
        }
        // The dialog is created and shown, and kept as lastCorrection.
        c->Create();
        c->show();
        lastCorrection = c;
    });
}

void OpticsCommands::OnFlatAnalysis()
{
    const char* step = "Enter";
    RunGuarded("OnFlatAnalysis", step, [&] {
        step = "BeforeLoop";
        // The mean of the marked frames of the first frame's size: 64-bit sums, rounded.
        std::vector<uint64_t> sums;
        int width = 0, height = 0, frames = 0;
        std::string lastPath;
        ForEachMarkedRow(dlg_, [&](ImageProp& prop) {
            step = "GetItemData";
            RowImage row;
            // Flat frames are loaded raw: no dark subtraction and no binning.
            if (!MeasureRun::Load(prop.fullPath, row) || !row.image)
                return;
            ImagePtr frame = std::move(row.image);
            // A multi-plane frame is summed as grey; a frame that cannot be converted is skipped.
            if (frame->nChannels > 1) {
                ImagePtr g(ToGrayscale(frame.get()));
                if (!g)
                    return;
                frame = std::move(g);
            }
            // The first frame accepted fixes the size, and later frames of another size are
            // skipped.
            if (frames == 0) {
                width = frame->width;
                height = frame->height;
                // The product is taken in size_t so large frames do not overflow int.
                sums.assign(size_t(width) * size_t(height), 0);
            }
            if (frame->width != width || frame->height != height)
                return;
            for (int y = 0; y < height; ++y) {
                const uint16_t* src = Row16(frame.get(), y);
                uint64_t* dst = sums.data() + size_t(y) * size_t(width);
                for (int x = 0; x < width; ++x)
                    dst[x] += src[x];
            }
            // Only frames that were added are counted, and the last one's path titles the map.
            ++frames;
            lastPath = prop.fullPath;
            dlg_.PumpWithMenuDisabled();
        });
        step = "DoneLoop";
        dlg_.PumpWithMenuDisabled();
        dlg_.Progress()->setValue(0);
        step = "DarkDealloc";
        // With no frames nothing is drawn.
        if (frames == 0)
            return;
        step = "Combine";
        ImagePtr mean(NewImage16(width, height, 1, false));
        if (!mean)
            return;
        for (int y = 0; y < height; ++y) {
            uint16_t* dst = Row16(mean.get(), y);
            const uint64_t* src = sums.data() + size_t(y) * size_t(width);
            // Adding half the count rounds to nearest: a sum of 10 over 4 frames gives 3.
            for (int x = 0; x < width; ++x)
                dst[x] = uint16_t((src[x] + uint64_t(frames) / 2) / uint64_t(frames));
        }
        step = "Contours";
        float lo = 0, hi = 0, avg = 0;
        MinMax(mean.get(), &lo, &hi, &avg, nullptr, 1);
        // A frame without light has no levels to draw.
        const int levels = hi > 0 ? 100 : 0;
        // top is an output of DrawContours.
        int top = 0;
        // For an all-zero mean the base is 0 and no levels are drawn.
        ImageHeader* contours = DrawContours(mean.get(), hi > 0 ? lo : 0, hi * 0.01, levels, &top);
        if (!contours)
            return;
        auto* v = new CViewer;
        // The contour image serves as both the data and the displayed image.
        v->image = contours;
        v->displayImage = contours;
        v->title = lastPath;
        v->isMap = false;
        v->threeD = false;
        v->showStats = false;
        const QPoint at = NextViewerPosition(g_ViewerCascade, GetScreenMetrics());
        v->posX = at.x();
        v->posY = at.y();
        v->Create();
        v->show();
    });
}

void InstallOpticsCommands(ListWindow& dlg)
{
    // The object is parented to the window, and the handlers capture it as a raw pointer for that
    // lifetime.
    auto* commands = new OpticsCommands(dlg);
    dlg.SetCommandHandler(ID_OPTICAL_WORKBENCH, [commands] { commands->OpenOpticalWorkbench(); });
    dlg.SetCommandHandler(ID_CREATE_FIELD_FLATTENER, [commands] { commands->CreateFieldFlattener(); });
    dlg.SetCommandHandler(ID_LOAD_FIELD_FLATTENER, [commands] { commands->OnLoadFieldFlattener(); });
    dlg.SetCommandHandler(ID_FLATTEN_IMAGE, [commands] { commands->OnFlattenImage(); });
    dlg.SetCommandHandler(ID_ANALYZE_DONUTS, [commands] { commands->OnAnalyzeDonuts(); });
    dlg.SetCommandHandler(ID_FLAT_ANALYSIS, [commands] { commands->OnFlatAnalysis(); });
}

OpticsCommands* OpticsCommandsOf(ListWindow& dlg)
{
    // Returns the first OpticsCommands child, or null before InstallOpticsCommands has run.
    for (QObject* child : dlg.Widget()->children())
        if (auto* commands = dynamic_cast<OpticsCommands*>(child))
            return commands;
    return nullptr;
}

// The main window's measuring run (Measure All) and the small operations on its road: the
// default-scale question, the dark-frame choice and the Default Image Properties command. The
// per-image work is in measure_run.h; here are the rows, the questions, the progress bar, Esc and
// the redraw.
#include "analysis/app_context.h"
#include "analysis/app_globals.h"
#include "analysis/brellin_dlg.h"
#include "analysis/image_list_model.h"
#include "analysis/measure_run.h"
#include "analysis/reduction_dlg.h"
#include "analysis/scale_dlg.h"
#include "engine/files/image_loading.h"
#include "engine/image/c_number.h"
#include "engine/image/user_messages.h"
#include "engine/sources/exclusive_open.h"
#include "platform/desktop/message_pump.h"
#include "platform/feedback/feedback.h"
#include "platform/feedback/operation_guard.h"
#include "platform/profile/profile.h"

#include <QItemSelectionModel>
#include <QProgressBar>
#include <QTableView>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace {

// Largest progress range the bar is given (the range travels as a 16-bit value).
constexpr int kMaxProgressRange = 65535;

}  // namespace

void CBrellinDlg::OnClickedMeasureAll()
{
    OnMeasureAll(CountMarkedItems() > 0 ? 1 : 0, 1);
}

void CBrellinDlg::OnMeasureAll(int selectedOnly, int interactive)
{
    WaitCursor wait;
    const char* step = "Enter";
    RunGuarded("OnMeasureAll", step, [&] {
        MeasureRun run(snThreshold);
        const int count = model_->rowCount();
        if (count == 0) {
            if (interactive)
                ShowMessage("Quarvex", "Please select some files to measure, first!", MsgButtons::Ok, MsgIcon::Warning,
                            this);
            return;
        }

        step = "LoadDark";
        if (reduction && !darkFramePath.empty())
            run.LoadDark(darkFramePath);  // a dark frame that cannot be read is left out silently
        const std::string darkSetting = DarkSetting(reduction != 0, darkFramePath);

        EscKeyPressed();  // forget earlier presses
        progress_->setRange(0, std::min(count, kMaxProgressRange));
        step = "StartLoop";

        QItemSelectionModel* selection = list_->selectionModel();
        // A run without questions passes over the files it could not read before, until they change
        // (or, while their failure is held back, until they have settled): each is read, and its
        // reader's message shown, once.
        auto needsRun = [&](const ImageProp& prop) {
            return RowNeedsMeasuring(prop, darkSetting, inArcsecs != 0) &&
                   (interactive || !failedReads.PassOver(prop.fullPath));
        };
        // Without questions, a file that a writer holds is neither read nor read ahead.
        auto writerHolds = [&](const std::string& path) {
            return !interactive && ProbeFileReadiness(path, writerWait.pauseMs) == FileReadiness::Held;
        };
        // The file of the next row the run takes up after row i, read ahead while row i is measured.
        auto nextTakenPath = [&](int i) {
            for (int j = i + 1; j < model_->rowCount(); ++j) {
                const ImageProp* next = model_->Prop(j);
                if (next && (selectedOnly ? IsRowMarked(j) : needsRun(*next)) && !writerHolds(next->fullPath))
                    return next->fullPath;
            }
            return std::string();
        };
        int i = 0;
        for (; i < count; ++i) {
            progress_->setValue(i);
            step = "GetProp";
            ImageProp* prop = model_->Prop(i);
            if (!prop)
                continue;
            const bool taken = selectedOnly ? IsRowMarked(i) : needsRun(*prop);
            if (!taken)
                continue;
            const std::string path = prop->fullPath;

            // The key's state: what the user pressed while the last row was measured, or is holding.
            PumpWithMenuDisabled();
            if (EscKeyPressed())
                break;

            // Left for a later run.
            if (writerHolds(path))
                continue;

            step = "LoadImage";
            RowImage row;
            bool loaded = false;
            if (interactive) {
                // The reader's message and the question below tell the user: no run without
                // questions tells this file again until it changes.
                loaded = run.TakeRow(path, row);
                if (loaded)
                    failedReads.Forget(path);
                else
                    failedReads.Remember(path, true);
            } else {
                // The reader's messages wait until it is known whether the file is complete.
                std::vector<UserMessageCapture::Message> readerMessages;
                {
                    UserMessageCapture capture;
                    loaded = run.TakeRow(path, row);
                    readerMessages = capture.Take();
                }
                if (loaded) {
                    failedReads.Forget(path);
                    ShowUserMessages(readerMessages);
                } else {
                    // A file that has gone is passed over without a word; one that may still be
                    // completed by its writer is read again later, and reported only when it has
                    // stopped changing.
                    struct stat st {};
                    const bool gone = ::stat(path.c_str(), &st) != 0 && errno == ENOENT;
                    const bool report = !gone && failedReads.Settled(path);
                    if (report)
                        ShowUserMessages(readerMessages);
                    failedReads.Remember(path, gone || report);
                }
            }
            if (loaded) {
                if (run.HasDark()) {
                    if (run.DarkFits(row.image.get())) {
                        run.SubtractDark(row.image.get());
                    } else if (interactive) {
                        const MsgAnswer answer =
                            ShowMessage("Quarvex",
                                        "Cannot reduce frame: " + path +
                                            "\r\nDark frame is differnt size than image\r\nDo you want to continue without reduction?",
                                        MsgButtons::YesNoCancel, MsgIcon::Warning, this);
                        if (answer != MsgAnswer::Yes) {
                            row.image.reset();
                            break;
                        }
                    }
                }
                step = "DeBayer";
                MeasureRun::ApplyBayer(row, TheAppContext().sensorType);

                step = "ListGetItemData";
                prop = model_->Prop(i);
                if (!prop)
                    continue;  // the row went away while the window was kept alive
                step = "GetImageParams";
                GetImageParams(*prop);

                step = "MeasureImage";
                PumpWithMenuDisabled();
                RowMeasurement m;
                StarSearch search;
                const bool measured = run.Measure(row.image.get(), m, &search);
                run.ReadAhead(nextTakenPath(i));
                if (measured) {
                    const double headerScale = row.scale;
                    double scale = row.scale;
                    if (scale <= 0)
                        GetDefaultScale(scale);
                    step = "Populate iProp";
                    MeasureRun::WriteMeasurement(*prop, m, scale, headerScale, row.meta, darkSetting);
                    step = "ContrastToNoise";
                    run.WriteContrast(*prop, row.image.get(), m, row.meta);

                    if (needCurvature) {
                        CurvatureFit fit = run.FitCurvature(row.image.get(), step, &search);
                        PumpWithMenuDisabled();
                        if (fit.coeffs)
                            MeasureRun::WriteCurvature(row.image.get(), fit, *prop, step);
                        else
                            MeasureRun::ClearCurvature(*prop);  // a failed fit shows no values
                    }
                }
                row.image.reset();
                step = "After dealloc";
            } else if (interactive) {
                const MsgAnswer answer = ShowMessage("Quarvex", "Cannot load image:" + path + "\r\nDo you want to continue?",
                                                     MsgButtons::YesNoCancel, MsgIcon::Warning, this);
                if (answer != MsgAnswer::Yes)
                    break;
            }

            step = "SetItemState";
            if (i > 0)
                selection->select(model_->index(i - 1, 0), QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
            selection->select(model_->index(i, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
            list_->scrollTo(model_->index(i, 0), QAbstractItemView::EnsureVisible);
            RedrawColumns(false, false);
            list_->viewport()->update();
        }

        step = "DarkDealloc";
        run.ReleaseDark();
        if (i > 0)
            selection->select(model_->index(i - 1, 0), QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
        step = "Redraw";
        RedrawColumns(false, false);
        step = "Sort";
        SortList();
        progress_->setValue(0);
    });
}

int CBrellinDlg::GetDefaultScale(double& scale)
{
    const char* step = "Enter";
    RunGuarded("GetDefaultScale", step, [&] {
        for (;;) {
            if (inArcsecs && defaultScale > 0) {
                if (defaultScaleAccepted) {
                    scale = defaultScale;
                    return;
                }
                const std::string question = CFormat("Image scale cannot be determined from the image header.\r\n"
                                                     "Use default scale of %0.2lf arcsec/pixel for all such images?",
                                                     defaultScale);
                if (ShowMessage("Quarvex Image Scale", question, MsgButtons::YesNo, MsgIcon::Question, this) ==
                    MsgAnswer::Yes) {
                    scale = defaultScale;
                    defaultScaleAccepted = 1;
                    return;
                }
                if (OnDefaultImageProperties()) {
                    if (defaultScale > 0)
                        scale = defaultScale;
                    defaultScaleAccepted = 1;
                    return;
                }
                // Cancelled: the question comes again.
                scale = defaultScale;
                defaultScaleAccepted = 0;
                continue;
            }
            if (!defaultScaleAccepted && inArcsecs) {
                const char* question = "Image scale cannot be determined from the image header.\r\n"
                                       "Would you like to specify a default image scale for all images without such information?";
                if (ShowMessage("Quarvex Image Scale", question, MsgButtons::YesNo, MsgIcon::Question, this) ==
                    MsgAnswer::Yes) {
                    if (OnDefaultImageProperties() && defaultScale > 0) {
                        scale = defaultScale;
                        defaultScaleAccepted = 1;
                    }
                } else {
                    defaultScaleAccepted = 1;  // no further questions in this run of the program
                }
            }
            return;
        }
    });
    return 1;
}

void CBrellinDlg::ReductionDlg()
{
    const char* step = "Enter";
    RunGuarded("ReductionDlg", step, [&] {
        UpdateData(true);
        if (!reduction)
            return;
        CReductionDlg dlg(this);
        dlg.darkFramePath = darkFramePath;
        if (dlg.DoModal() == QDialog::Accepted)
            darkFramePath = dlg.darkFramePath;
    });
}

bool CBrellinDlg::OnDefaultImageProperties()
{
    CScaleDlg dlg(this);
    if (dlg.DoModal() != QDialog::Accepted)
        return false;
    Profile profile(kProgramName);
    defaultScale = CAtof(profile.Get("Imager Pixel Scale", "-1"));
    return true;
}

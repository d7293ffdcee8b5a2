// The correction dialog's commands: generate a flattener from the image, load and save flatteners,
// save the corrected image, and show the flattener on the optical workbench.
#include "views/correct_dlg.h"

#include "engine/analysis/star_coll.h"
#include "engine/files/fits_file.h"
#include "engine/files/tiff_file.h"
#include "engine/image/c_number.h"
#include "engine/image/image_operations.h"
#include "platform/desktop/message_pump.h"
#include "platform/feedback/feedback.h"
#include "views/bar_progress.h"
#include "views/correct_dlg_internal.h"
#include "views/file_prompts.h"
#include "views/image_view.h"
#include "views/view_host.h"
#include "views/viewer.h"
#include "views/workbench.h"

#include <QLineEdit>

using namespace correction;

void CCorrectDlg::OnGenerate()
{
    // Nothing to analyse without an image. A second generation cannot start while a run is under
    // way.
    if (Busy() || closing_ || !image)
        return;
    CommandGuard guard;
    if (!guard)
        return;
    WaitCursor wait;
    // Reads the boxes and Invert Focus; a refused power entry stops the generation here.
    if (!UpdateData(true))
        return;
    // The window stays enabled (false), but closing it or its viewer waits until this scope ends.
    BusyScope busy(*this, false);
    BarProgress progress(progressBar);
    auto coll = std::make_shared<StarColl>();
    ShowStatus("Analyzing:");
    // The analysis uses a threshold 0.1 above the dialog's: 0.1 becomes 0.2.
    coll->snThreshold = snThreshold + 0.1f;

    // Only header lines that really exist are searched, even when the count says more.
    const int lines = std::min<int>(headerLineCount, int(headerLines.size()));
    if (row.focalLength > 0) {
        // Scaled by 0.001: 500 gives 0.5. A missing or zero FOCALLEN gives -1.
        coll->focalLength = row.focalLength * 0.001;
    } else {
        coll->focalLength = GetHeaderValue(headerLines.data(), lines, "FOCALLEN", 0.001);
        if (coll->focalLength == 0)
            coll->focalLength = -1;
    }
    if (row.pixelSize > 0) {
        coll->pixelSize = row.pixelSize * 1e-6;
    } else {
        coll->pixelSize = GetHeaderValue(headerLines.data(), lines, "XPIXSZ", 1e-6);
        // The negated test also turns negative values and NaN into -1, not only zero.
        if (!(coll->pixelSize > 0))
            coll->pixelSize = -1;
    }
    // The aperture has no fallback; it comes only from APTDIA.
    coll->aperture = GetHeaderValue(headerLines.data(), lines, "APTDIA", 0.001);

    // Failure leaves the flattener in use unchanged.
    auto noFlattener = [this] {
        // The flattener in use (if any) stays.
        progressBar->setValue(progressBar->minimum());
        ShowStatus("Ready");
        ShowMessage(kProgramName, kNoGoodFit, MsgButtons::Ok, MsgIcon::Warning, this);
    };
    if (coll->AddImage(image.get(), &progress) < 1) {
        noFlattener();
        return;
    }
    ShowStatus("Calculating:");
    bool warnedFewStars = false;
    // 0 warns and is remembered, -1 warns about the spread, and 1 warns only when the fit error is
    // over 1 px. In every case flattening still goes on.
    const int v = coll->ValidateStars(image.get(), 1);
    if (v == 0) {
        ShowMessage(kProgramName, kNoGoodFit, MsgButtons::Ok, MsgIcon::Warning, this);
        warnedFewStars = true;
    } else if (v == -1) {
        ShowMessage(kProgramName, "Stars are not spread out enough for a good fit", MsgButtons::Ok, MsgIcon::Warning,
                    this);
    } else if (v == 1) {
        double rms = 0;
        // The array from ComputeMatrix is held only so that it is released; the fit error comes
        // back through rms.
        std::unique_ptr<double[]> m(coll->ComputeMatrix(&rms));
        if (m && rms > 1.0)
            ShowMessage(kProgramName,
                        CFormat("Image does not contain enough stars (or they are not spread out enough) for a "
                                "good fit\r\nFit Error=%2.2lfpx",
                                rms),
                        MsgButtons::Ok, MsgIcon::Warning, this);
    }
    bool made = false;
    coll->Flatten(nullptr, nullptr, 1.0, true, nullptr, 0, nullptr, &progress, invertFocus, &made);
    // The stars are no longer needed once the flattener is made.
    coll->FreeStars();
    if (!made || coll->zernikeFitFailed) {
        // After the few-stars warning, the same message is not shown again.
        if (warnedFewStars) {
            progressBar->setValue(progressBar->minimum());
            ShowStatus("Ready");
        } else {
            noFlattener();
        }
        return;
    }
    progressBar->setValue(progressBar->minimum());
    // Only a made flattener replaces the one in use; it is named, turned on and shown within 600
    // ms.
    flattener = std::move(coll);
    flattenerName = "Generated Flattener";
    useFlattener = true;
    ShowStatus("Ready");
    StartRefreshTimer(600);
}

void CCorrectDlg::OnLoadFlattener()
{
    // Reading the controls first keeps the current choices in the members before the file's values
    // overwrite them.
    if (Busy() || closing_ || !UpdateData(true))
        return;
    BusyScope busy(*this, false);
    const std::string path = PromptOpenFile(this, "Load Field Flattener", kFlattenerFilter, flattenerName);
    if (path.empty())
        return;
    auto coll = std::make_shared<StarColl>();
    if (!coll->LoadFlattener(path))
        return;  // reported by the loader; the flattener in use stays
    flattener = coll;
    flattenerName = path;
    useFlattener = true;
    // The file's power and term mask take over the power entry and the aberration boxes.
    power = coll->power;
    UpdateData(false);
    SetTermMask(coll->termFlags);
    StartRefreshTimer(600);
}

void CCorrectDlg::OnSaveFlattener()
{
    if (Busy() || closing_ || !UpdateData(true))
        return;
    if (!flattener || flattener->starCount == 0) {
        ShowMessage(kProgramName, "Field Flattener doesn't exist -- nothing to save", MsgButtons::Ok, MsgIcon::Warning,
                    this);
        return;
    }
    BusyScope busy(*this, false);
    // This reference keeps the flattener alive through the prompt, even if the member is replaced.
    const std::shared_ptr<StarColl> f = flattener;
    // The boxes and power are written into the flattener in use before the prompt, so they change
    // it even if the save is cancelled.
    GetTermMask(f->termFlags);
    f->power = power;
    const std::string path = PromptSaveFile(this, "Save Field Flattener", kFlattenerFilter,
                                            flattenerName.empty() ? "FieldFlattener" : flattenerName, "cff");
    if (path.empty())
        return;
    // After a failed save the name stays that of the file the flattener came from.
    SaveFailure failure;
    if (f->SaveFlattener(path, &failure))
        flattenerName = path;
    else
        ShowSaveFailure(this, "StarColl::SaveFlattener", failure);
    UpdateData(false);
}

void CCorrectDlg::OnSaveImage()
{
    if (Busy() || closing_ || !UpdateData(true))
        return;
    if (!viewer || !viewer->view)
        return;
    BusyScope busy(*this, false);
    const std::string path = PromptSaveFile(this, "Save Image", "FITS image (*.fit)", viewer->title, "fit");
    // The viewer is checked again, since it may have gone while the prompt was open.
    if (path.empty() || !viewer || !viewer->view)
        return;
    // The view's image is saved, that is the corrected picture as shown.
    const ImageHeader* shown = viewer->view->Image();
    if (!shown)
        return;
    SaveFailure failure;
    // TIFF keeps colour. The path alone decides the format.
    if (IsTiffPath(path)) {
        if (SaveTIFF(path, true, shown, TheViewHost().versionText, &failure))
            ShowMessage(kProgramName, "TIFF Image saved\r\n" + path, MsgButtons::Ok, MsgIcon::Information, this);
        else
            ShowSaveFailure(this, "SaveTIFF", failure);
        return;
    }
    ImagePtr grey;
    if (shown->nChannels > 1) {
        const MsgAnswer a = ShowMessage(kProgramName,
                                        "Warning: Can only save grayscale FITS images.\r\nColor information will be "
                                        "lost. Try TIFF format to save in color.\r\nOK to save grayscale?",
                                        MsgButtons::YesNoCancel, MsgIcon::Warning, this);
        // Only Yes goes on. The view must still show the same image after the message.
        if (a != MsgAnswer::Yes || !viewer || !viewer->view || viewer->view->Image() != shown)
            return;
        // The grey copy of the picture itself (the view's display copy is smoothed for the screen).
        grey.reset(ToGrayscale(shown));
        if (!grey)
            return;
        shown = grey.get();
    }
    // The save with the flattener in use carries one history card more than the header had; the
    // header keeps it once the file is written.
    const int count = std::min<int>(headerLineCount, int(headerLines.size()));
    std::vector<std::string> lines(headerLines.begin(), headerLines.begin() + count);
    // Example: 20 header lines with the flattener in use writes 21. After the save headerLineCount
    // is 21, and a later save adds the line again.
    if (useFlattener && count > 0)
        lines.push_back(kFlattenerHistoryLine);
    if (!SaveFITS(path, shown, int(lines.size()), lines.data(), &failure)) {
        ShowSaveFailure(this, "SaveFITS", failure);
        return;
    }
    // The header takes the new lines only after a successful write.
    headerLines = std::move(lines);
    headerLineCount = int(headerLines.size());
    ShowMessage(kProgramName, "FITS Image saved\r\n" + path, MsgButtons::Ok, MsgIcon::Information, this);
}

void CCorrectDlg::OnShowDetails()
{
    // There is nothing to show without a flattener.
    if (!flattener)
        return;
    auto* w = new CWorkbench;
    w->starColl = flattener;  // shared: the workbench keeps it alive whatever happens here
    // Converted for the workbench: 3.8e-6 gives 3.8. Aperture and wavelength are truncated, so
    // 0.2032 gives 203.
    w->pixelUm = flattener->pixelSize * 1e6;
    w->wavelengthNm = int(flattener->wavelength);
    w->apertureMm = int(flattener->aperture * 1000);
    w->Create();
    w->show();
}

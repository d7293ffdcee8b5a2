// The measurement cycle: fetch the current image from the chosen source, decide the scale, measure
// one star and fill the two value boxes.
#include "engine/files/image_meta.h"
#include "engine/image/c_number.h"
#include "engine/image/image_operations.h"
#include "engine/sources/folder_sources.h"
#include "platform/automation/core/camera_software_ids.h"
#include "platform/feedback/feedback.h"
#include "platform/profile/profile.h"
#include "tracker/chart_ctrl.h"
#include "tracker/core/tracker_files.h"
#include "tracker/core/tracker_sources.h"
#include "tracker/scale_dlg.h"
#include "tracker/tolmix_app.h"
#include "tracker/tolmix_dlg.h"

#include <chrono>

namespace tracker {

namespace {

constexpr char kScaleQuestion[] =
    "Image scale cannot be determined from the image.\r\nWould you like to set the default scale to use for "
    "conversion to arcseconds?";

}  // namespace

double CTolmixDlg::DefaultScale() const
{
    Profile profile(kProgramName);
    return CheckedScale(CAtof(profile.Get(autoguider ? "Guider Pixel Scale" : "Imager Pixel Scale", "0")));
}

void CTolmixDlg::OnGetFwhm()
{
    // An event or click that arrives while a cycle waits (for the camera software or the scale
    // question) gives one more cycle when it ends.
    if (cycleRunning_) {
        cyclePending_ = true;
        return;
    }
    cycleRunning_ = true;
    // A connection dropped while the cycle waits (another source chosen, the window closed, MaxIm
    // DL gone) ends once the cycle has ended, when no call uses it.
    MaximLink::CallScope call(maximLink);
    do {
        cyclePending_ = false;
        RunCycle();
    } while (cyclePending_ && !destroyed_);
    cycleRunning_ = false;
}

void CTolmixDlg::RunCycle()
{
    WaitCursor wait;
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    lastCycle = CycleTiming{};
    ImageAnalyzer analyzer;
    double scale = 1.0, gain = 1.0;
    Subframe area;
    UpdateData(true);
    ImagePtr image;
    try {
        switch (cameraSoftware) {
        case 0:
            image.reset(GetCcdSoftImage(1, &scale, autoguider != 0, &gain));
            break;
        case 1:
            try {
                DispatchDriver document;
                image.reset(GetMaxImImage(document, &scale, &gain, autoguider != 0, &area));
            } catch (...) {
                image.reset();
            }
            break;
        case 2: {
            ImageMeta meta;
            std::string path;
            std::string newest;
            FileStamp stamp;
            monitor_.NewestIsNew(monitorFolder, &newest, &stamp);
            // Only the FITS and SBIG readers give a scale, -1 when the header has none: a file without
            // one (TIFF, raw, or such a header) takes the default scale or asks, never 1"/px.
            scale = 0;
            image.reset(FindNewestImage(monitorFolder, &scale, &meta, &path, {}, TrackerReaderOptions()));
            if (!(scale > 0))
                scale = 0;
            // Only an image that was read from a new file, still in the version seen, is deleted.
            if (image && monitorAutoDelete && !path.empty() && path == newest)
                monitor_.DeleteMeasured(path, stamp);
            if (!image)
                return;
            break;
        }
        default:
            return;
        }
        if (!image && !autoguider && cameraSoftware == 0) {
            image.reset(GetCcdSoftImage(0, &scale, false, &gain));
        } else if (!image && !autoguider && cameraSoftware == 1 && maximLink.Camera()) {
            try {
                Variant value = maximLink.Camera()->GetProperty(maxim::camera::kDocument, VT_DISPATCH);
                QrvxVariant raw = value.Detach();
                if (raw.vt == VT_DISPATCH && raw.pdispVal) {
                    DispatchDriver document(raw.pdispVal, true);
                    image.reset(GetMaxImImage(document, &scale, &gain, false, &area));
                }
            } catch (...) {
                image.reset();
            }
        }
        if (image && image->nChannels == 3)
            image.reset(ToGrayscale(image.get()));
        const Clock::time_point fetched = Clock::now();
        lastCycle.fetch = std::chrono::duration<double>(fetched - start).count();
        if (destroyed_)
            return;

        if (!inArcsecs)
            scale = 0;
        else if (scale == 0)
            scale = DefaultScale();
        if (image && scale == 0 && inArcsecs && !scaleAsked) {
            scale = DefaultScale();
            if (scale == 0) {
                scaleAsked = 1;
                if (ShowMessage(kProgramName, kScaleQuestion, MsgButtons::YesNoCancel, MsgIcon::Question, this) ==
                    MsgAnswer::Yes) {
                    CScaleDlg dlg(this);
                    if (dlg.DoModal() == QDialog::Accepted)
                        scale = DefaultScale();
                }
            }
        }
        if (gain == 0)
            gain = 1.0;
        if (destroyed_)
            return;

        if (!image) {
            fwhmText = kNoImage;
            valueText.clear();
            UpdateData(false);
            return;
        }
        fwhmText = kBusyValue;
        valueText = kBusyValue;
        if (chartType == 0) {
            for (int series = 0; series < 3; ++series)
                chart_->ResetSeries(series);
            chart_->update();
        }

        const bool haveSubframe = GetSubframeRect(&area) != 0;
        const Rect searchArea =
            ChooseSearchArea(image->width, image->height, haveSubframe ? &area : nullptr, TheApp().fastMode != 0);
        const MeasuredStar star = FindTrackedStar(analyzer, image.get(), searchArea, starNumber);
        const ShownScale shown = ShownScaleOf(scale);
        double hfdRadius = -1.0;
        if (star.found) {
            fwhmText = ScaledText(star.fwhm, shown);
            if (chartVisible || displayOption == kShowChartValue || displayOption == kShowChartAverage) {
                if (chartType == 3) {
                    Rect box = star.box;
                    double x = star.x, y = star.y, fwhm = star.fwhm, background = star.background;
                    hfdRadius = analyzer.MeasureHfd(image.get(), &box, &x, &y, &fwhm, &background);
                }
                UpdateChart(image.get(), star.box, star.fwhm, shown.factor, star.background, star.x, star.y,
                            star.aspect, star.peak, hfdRadius);
            }
            lastFwhm.Push(star.fwhm);
        }
        if (displayOption == kShowChartValue || displayOption == kShowChartAverage)
            UpdateValueLabel();
        SecondValueInput in;
        in.option = displayOption;
        in.star = &star;
        in.area = &searchArea;
        in.hfdRadius = hfdRadius;
        in.recent = &lastFwhm;
        in.shown = shown;
        in.chartValue = chartValue;
        in.chartAverage = chartAverage;
        valueText = SecondValueText(analyzer, image.get(), in, valueText);
        if (!star.found)
            fwhmText = kNoValue;
        UpdateData(false);
        lastCycle.measure = std::chrono::duration<double>(Clock::now() - fetched).count();
    } catch (...) {
        // The run ends without changing the boxes.
    }
}

}  // namespace tracker

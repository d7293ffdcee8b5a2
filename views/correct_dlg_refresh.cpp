// The correction dialog's refresh: the timer that follows each change, the corrected picture and its
// measurement handed to the viewer, and the controls whose changes start it.
#include "views/correct_dlg.h"

#include "engine/analysis/star_coll.h"
#include "engine/image/c_number.h"
#include "platform/desktop/message_pump.h"
#include "platform/feedback/feedback.h"
#include "views/bar_progress.h"
#include "views/correct_dlg_internal.h"
#include "views/image_view.h"
#include "views/view_host.h"
#include "views/viewer.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>

using namespace correction;

void CCorrectDlg::StartRefreshTimer(int ms) { refreshTimer_.start(ms); }

void CCorrectDlg::KillRefreshTimer() { refreshTimer_.stop(); }

void CCorrectDlg::OnTimer()
{
    KillRefreshTimer();
    RefreshNow();
}

void CCorrectDlg::RefreshNow()
{
    // Inside another run (ours or a command of the main window) the refresh waits its turn.
    if (Busy() || CommandGuard::Running()) {
        StartRefreshTimer(600);
        return;
    }
    OnRefresh();
}

void CCorrectDlg::OnRefresh()
{
    if (Busy() || closing_ || !image || !viewer || !viewer->view)
        return;
    CommandGuard guard;
    if (!guard)
        return;
    if (!UpdateData(true))
        return;
    BusyScope busy(*this, true);
    BarProgress progress(progressBar);

    ImagePtr out;
    bool shown = true;
    if (useFlattener && flattener) {
        if (flattener->width != image->width || flattener->height != image->height) {
            ShowMessage(kProgramName, "Flattener dimensions do not match image size.", MsgButtons::Ok,
                        MsgIcon::Warning, this);
            useFlattener = false;
            shown = false;  // the viewer keeps its picture
        } else {
            viewer->showStats = false;
            GetTermMask(flattener->termFlags);
            ShowStatus("Flattening:");
            const std::shared_ptr<StarColl> held = flattener;  // whatever replaces it meanwhile
            out = CorrectedImage(image.get(), held.get(), power, &progress);
            viewer->showStats = true;
        }
    } else {
        viewer->showStats = true;
        out = CorrectedImage(image.get(), nullptr, power, nullptr);
    }
    progressBar->setValue(progressBar->minimum());

    if (shown && out) {
        // The picture is measured while this run holds it; the viewer gets it afterwards.
        CorrectionMeasurement m;
        if (autoMeasure) {
            ShowStatus("Measuring:");
            m = MeasureCorrectedImage(out.get(), snThreshold, &progress);
            progressBar->setValue(progressBar->minimum());
        }
        if (viewer && viewer->view) {
            viewer->image = out.release();  // the view owns it from here
            viewer->displayImage = nullptr;
            viewer->InitView();
            viewer->showStats = false;
            if (autoMeasure) {
                if (m.fitted) {
                    viewer->scale = row.scale;
                    viewer->axisX = m.axisX;
                    viewer->axisY = m.axisY;
                    std::copy(m.coeffs, m.coeffs + 6, viewer->coeffs);
                    viewer->starCount = m.starCount;
                    viewer->kind = 10;
                    viewer->view->mapMin = m.mapMin;
                    viewer->view->mapMax = m.mapMax;
                }
                viewer->showStats = true;
            }
            viewer->view->updateCount = 0;
            viewer->view->sized = true;  // the viewer keeps its size
            viewer->view->OnUpdate(0);
            viewer->view->viewport()->update();
        }
    }
    status = "Ready";
    UpdateData(false);
    statusEdit->repaint();
}

void CCorrectDlg::ReadQuietly()
{
    // An entry that is not yet a number in range is still being typed: the power stays as it was.
    double p = power;
    if (ReadPower(powerEdit, p))
        power = p;
    const std::pair<QCheckBox*, bool*> boxes[] = {
        {tiltXCheck, &tiltX},           {tiltYCheck, &tiltY},           {comaCheck, &coma},
        {astigmatismCheck, &astigmatism}, {sphericalCheck, &spherical},   {higherOrderCheck, &higherOrder},
        {autoUpdateCheck, &autoUpdate}, {autoMeasureCheck, &autoMeasure}, {invertFocusCheck, &invertFocus}};
    for (const auto& [box, flag] : boxes)
        *flag = box->isChecked();
    useFlattener = useFlattenerButton->isChecked();
}

void CCorrectDlg::OnHScroll(int code, int pos)
{
    // The slider sets the power whatever the edit holds.
    ReadQuietly();
    int v = int(power);
    switch (code) {
    case 1: case 3: case 7:
        ++v;
        break;
    case 0: case 2: case 6:
        --v;
        break;
    case 5:
        KillRefreshTimer();
        v = pos;
        break;
    case 4:
        v = pos;
        break;
    case 8:
        if (autoUpdate)
            StartRefreshTimer(600);
        return;
    default:
        break;
    }
    v = std::clamp(v, 0, 200);
    powerSlider->setSliderPosition(v);
    power = v;
    UpdateData(false);
}

void CCorrectDlg::OnChangePower()
{
    double p = 0;
    if (!ReadPower(powerEdit, p))
        return;  // still being typed
    ReadQuietly();
    KillRefreshTimer();
    {
        const QSignalBlocker block(powerSlider);
        powerSlider->setValue(int(power));
    }
    if (autoUpdate)
        StartRefreshTimer(600);
}

void CCorrectDlg::OnOptionChanged()
{
    if (UpdateData(true) && autoUpdate)
        StartRefreshTimer(600);
}

void CCorrectDlg::OnUseFlattener()
{
    if (!UpdateData(true))
        return;
    if (useFlattener && !flattener)
        OnGenerate();
    else if (autoUpdate)
        StartRefreshTimer(600);
}

void CCorrectDlg::OnApplyToImage() { StartRefreshTimer(100); }

#include "analysis/realtime_link.h"

#include "analysis/realtime_dlg.h"
#include "platform/automation/core/camera_software_ids.h"

#include <QTimer>

#include <utility>

RealTimeLink::RealTimeLink(EventWork work) : work_(std::move(work)), maximWatch_(std::make_unique<QTimer>())
{
    maximWatch_->setInterval(1000);  // a gone MaxIm DL is found within a second
    QObject::connect(maximWatch_.get(), &QTimer::timeout, [this] { CheckMaxim(); });
}

RealTimeLink::~RealTimeLink() = default;

void RealTimeLink::CreateWindow()
{
    if (!window_)
        window_ = std::make_unique<CRealTimeDlg>([this](WParam w, LParam l) { Deliver(w, l); });
}

void RealTimeLink::StartFolderWatch(const std::string& folder)
{
    if (window_)
        window_->StartFolderWatch(folder);
}

MonitorFolder* RealTimeLink::Monitor() const
{
    return window_ ? &window_->Monitor() : nullptr;
}

void RealTimeLink::Deliver(WParam wParam, LParam lParam)
{
    if (busy_) {
        pending_ = true;
        pendingW_ = wParam;
        pendingL_ = lParam;
        return;
    }
    struct Busy {
        RealTimeLink& link;
        explicit Busy(RealTimeLink& l) : link(l) { link.busy_ = true; }
        ~Busy()
        {
            link.busy_ = false;
            link.pending_ = false;
            // Connections dropped while the event was handled end now that no call uses them.
            link.dropped_.EndDropped();
        }
    } busy(*this);
    for (;;) {
        if (work_)
            work_(wParam, lParam);
        if (!pending_)
            break;
        pending_ = false;
        wParam = pendingW_;
        lParam = pendingL_;
    }
}

MaximConnect RealTimeLink::ConnectMaxim(QObject* mainWindow, std::string* errorText, std::function<void()> onLost)
{
    // One connection at a time: a second subscription would count every camera event twice.
    DisconnectMaxim();
    MaximConnection link;
    const MaximConnect result =
        ConnectMaximCamera(link, maxim::camera::kConnectValueAnalysis, SinkPtr(new CSinkMx(mainWindow)), errorText);
    if (result == MaximConnect::Connected) {
        maxim_ = std::move(link);
        maximLost_ = std::move(onLost);
        maximWatch_->start();
    }
    return result;
}

void RealTimeLink::DisconnectMaxim()
{
    maximWatch_->stop();
    maximLost_ = nullptr;
    // The handling of a camera event may be inside a call to this camera (its wait takes input and
    // timers): the camera object stays until that handling ends.
    dropped_.Drop(maxim_, busy_);
}

void RealTimeLink::CheckMaxim()
{
    // Not while a camera event is handled (it may be inside a call to the camera; the watch looks
    // again a second later), nor again while the loss is being told.
    if (busy_ || checking_)
        return;
    checking_ = true;
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{checking_};
    if (!MaximPeerGone(maxim_))
        return;
    // Dropped before the user is told, so that the telling (which may wait for an answer) runs
    // once; calls to the gone program fail at once.
    std::function<void()> lost = std::move(maximLost_);
    DisconnectMaxim();
    if (lost)
        lost();
}

/*
 * Runs each camera event's work through one gate so that handlings never nest. The hidden window,
 * made at most once, hands its events back to Deliver. A Deliver that arrives while another is
 * running only records its event, replacing any event already waiting, and the running loop
 * handles it after the current work.
 */
#include "analysis/realtime_link.h"

#include "analysis/realtime_dlg.h"
#include "platform/automation/core/camera_software_ids.h"

#include <utility>

RealTimeLink::RealTimeLink(EventWork work)
    : work_(std::move(work)), maxim_(maxim::camera::kConnectValueAnalysis)
{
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
    // Only the latest waiting event survives: three nested arrivals leave just the third.
    if (busy_) {
        pending_ = true;
        pendingW_ = wParam;
        pendingL_ = lParam;
        return;
    }
    // Connections dropped while the event is handled end after it (the call's scope closes last).
    MaximLink::CallScope call(maxim_);
    // The guard clears both flags even when the work throws, so later events are not locked out.
    struct Busy {
        RealTimeLink& link;
        explicit Busy(RealTimeLink& l) : link(l) { link.busy_ = true; }
        ~Busy()
        {
            link.busy_ = false;
            link.pending_ = false;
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

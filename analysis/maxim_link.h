// The MaxIm DL camera link of Quarvex: the event receiver CSinkMx that MaxIm DL's camera object calls
// for each camera event, and what the main window holds of the connection. The connection itself
// is made and dropped by CBrellinDlg::HookMaxim (maxim_link.cpp).
#pragma once

#include "platform/automation/core/dispatch.h"
#include "platform/automation/core/dispatch_object.h"

#include <QObject>
#include <QPointer>

#include <memory>

// Receives MaxIm DL's camera events (member "Notify", DISPID 1, one 16-bit integer, no result) and
// turns each into WM_MAXIM_EVENT (wParam 0, lParam 0), sent to its main window and handled before
// Notify returns. Once the window is gone, events are dropped.
class CSinkMx : public DispatchObject {
public:
    explicit CSinkMx(QObject* mainWindow);
    void Notify(short code);

protected:
    HRESULT Invoke(DISPID dispid, uint16_t flags, Variant* args, uint32_t argCount, Variant& result) override;

private:
    QPointer<QObject> mainWindow_;
};

// Holds the main window's reference to its sink.
struct SinkRelease {
    void operator()(CSinkMx* sink) const
    {
        if (sink)
            sink->Release();
    }
};
using SinkPtr = std::unique_ptr<CSinkMx, SinkRelease>;

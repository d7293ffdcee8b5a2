/*
 * Runs the simulated camera window and hosts the optional relay plug-in. RelayHost creates the
 * relay by ProgID, caches its name and whether it wants kEvent, and forwards each camera event to
 * it. SimWindow builds the labels and the Take Image button and registers the window so other
 * programs can find it by title. It feeds the button, the interval timer and posted WM_COMMAND and
 * WM_CLOSE messages into the event loop. TakeImage advances the frame source, fires the event to
 * sinks through the shared SimState and then to the relay, and ShowState copies the result into
 * the labels and the findable window's status-bar text.
 */
#include "tools/camsim/sim_window.h"

#include "engine/image/c_number.h"
#include "platform/automation/core/automation_error.h"
#include "platform/automation/core/camera_software_ids.h"
#include "platform/desktop/endpoint_adapter.h"
#include "platform/desktop/window_messages.h"
#include "relay/wexolan_typelib.h"

#include <QFontMetrics>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>

bool RelayHost::Load(std::string* error)
{
    QrvxDispatch* object = nullptr;
    const HRESULT hr = CreateObjectByProgId(wexolan::kProgId, &object);
    // When creation fails relay_ is not set, so Loaded() stays false and TakeImage reports "relay
    // not loaded".
    if (FAILED(hr) || !object) {
        if (error) *error = AutomationErrorText(hr);
        return false;
    }
    // relay_ takes the object before the queries, so it is kept even when they fail. A failed name
    // query leaves name_ unchanged, and a failed want query counts as not wanted.
    relay_.reset(object);
    Variant name;
    if (SUCCEEDED(object->vtbl->Invoke(object, wexolan::DISPID_NAME, DISPATCH_PROPERTYGET, nullptr, 0, &name)))
        name_ = name.ToText().value_or("");
    // The want query is a property read taking the event code as its one argument; any nonzero
    // answer means wanted.
    Variant which = Variant::I4(kEvent);
    Variant wanted;
    wants_ = SUCCEEDED(object->vtbl->Invoke(object, wexolan::DISPID_WANT_EVENT, DISPATCH_PROPERTYGET, &which, 1,
                                            &wanted)) &&
             wanted.ToInt32().value_or(0) != 0;
    return true;
}

HRESULT RelayHost::CameraEvent(int camera)
{
    // Returns E_POINTER when Load has not succeeded; TakeImage checks Loaded() before calling.
    if (!relay_) return E_POINTER;
    Variant args[5] = {Variant::I4(kEvent), Variant::I4(camera), Variant::String(""), Variant::I4(0), Variant::I4(0)};
    Variant result;
    return relay_->vtbl->Invoke(relay_.get(), wexolan::DISPID_CAMERA_EVENT, DISPATCH_METHOD, args, 5, &result);
}

SimWindow::SimWindow(std::shared_ptr<SimState> state, FrameSource source, int camera, double intervalSeconds,
                     std::unique_ptr<RelayHost> relay, SimRole role)
    : state_(std::move(state)), source_(std::move(source)), camera_(camera), relay_(std::move(relay))
{
    const char* title = SimWindowTitle(role);
    setWindowTitle(title);
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    auto* form = new QFormLayout;
    form->addRow("Source:", new QLabel(QString::fromStdString(source_.Describe())));
    form->addRow("Image:", imageLabel_ = new QLabel);
    form->addRow("Events:", eventLabel_ = new QLabel);
    form->addRow("Relay:", relayLabel_ = new QLabel);
    layout->addLayout(form);
    auto* take = new QPushButton("Take Image");
    layout->addWidget(take);
    // Wide enough for the title in the default font made bold, as title bars show it, with room for
    // the title bar's icon and three buttons (each with its padding about two lines high).
    QFont titleFont = font();
    titleFont.setBold(true);
    const QFontMetrics titleMetrics(titleFont);
    // For example, a title 200 pixels wide in a font 15 pixels high gives a minimum of 200 + 8 ×
    // 15 = 320 pixels.
    central->setMinimumWidth(titleMetrics.horizontalAdvance(QString::fromLatin1(title)) +
                             8 * titleMetrics.height());
    setCentralWidget(central);
    // The status line is a label of the status bar, so that the window grows to show it whole.
    statusLabel_ = new QLabel;
    statusBar()->addWidget(statusLabel_, 1);
    connect(take, &QPushButton::clicked, this, [this] { TakeImage(); });

    findable_ = new FindableWindow(this, title);
    // The callback prints whatever text it receives to stderr with a "camsim:" prefix.
    ReportUnfindableOnce(*findable_, [](const QString& text) {
        std::fprintf(stderr, "camsim: %s\n", text.toLocal8Bit().constData());
    });
    auto* messages = new WindowMessageMap(this);
    messages->On(WM_COMMAND, [this](WParam command, LParam) -> LResult {
        // Answered at once; the exposure runs from the event loop.
        if (command == kCommandTakeImage) QTimer::singleShot(0, this, [this] { TakeImage(); });
        return 0;
    });
    messages->On(WM_CLOSE, [this](WParam, LParam) -> LResult {
        // Closing is deferred like the command, so the message is answered before the window goes.
        QTimer::singleShot(0, this, &QWidget::close);
        return 0;
    });

    timer_ = new QTimer(this);
    connect(timer_, &QTimer::timeout, this, [this] { TakeImage(); });
    // The interval is rounded to whole milliseconds: 2.5 s gives 2500 and 0.05 s gives 50. At 0
    // the timer exists but never starts, so only the button and WM_COMMAND fire events.
    if (intervalSeconds > 0) timer_->start(int(intervalSeconds * 1000 + 0.5));
    ShowState();
}

SimWindow::~SimWindow() = default;

void SimWindow::TakeImage()
{
    // busy_ covers the whole delivery. A call arriving meanwhile only sets pending_, so any number
    // of such calls collapse into one later run.
    if (busy_) {
        pending_ = true;
        return;
    }
    busy_ = true;
    // The first event reports the image shown since start-up; each later one takes a new image.
    if (events_ > 0 || !state_->Current()) {
        std::string error;
        // When the source gives no frame, the error is printed and the previous image stays
        // current.
        if (FramePtr frame = source_.Next(&error))
            state_->SetCurrent(std::move(frame));
        else
            std::fprintf(stderr, "camsim: %s\n", error.c_str());
    }
    ++events_;
    ShowState();
    // Camera 0 reports code 1, and any other camera reports code 2.
    const int16_t code = camera_ == 0 ? 1 : 2;
    // The returned count is printed as the number of sinks reached.
    const int sinks = state_->FireCameraEvent(code);
    std::string relayText = "relay not loaded";
    if (relay_ && relay_->Loaded()) {
        if (relay_->WantsEvent()) {
            const HRESULT hr = relay_->CameraEvent(camera_);
            relayText = SUCCEEDED(hr) ? "relay called" : "relay failed: " + AutomationErrorText(hr);
        } else {
            relayText = "relay did not want the event";
        }
    }
    const FramePtr& frame = state_->Current();
    std::printf("camsim: event %d (%s): %d sink(s), %s\n", events_, frame ? frame->name.c_str() : "no image", sinks,
                relayText.c_str());
    std::fflush(stdout);
    // busy_ is cleared before the pending run is queued, so that run is not deferred again.
    busy_ = false;
    ShowState();
    if (pending_) {
        pending_ = false;
        // The run is queued rather than called directly, so this call's stack unwinds first.
        QTimer::singleShot(0, this, [this] { TakeImage(); });
    }
}

void SimWindow::ShowState()
{
    const FramePtr& frame = state_->Current();
    std::string status = "No image";
    if (frame) {
        const Subframe s = state_->SubframeOf(*frame);
        imageLabel_->setText(QString::fromStdString(
            CFormat("%s, %d x %d", frame->name.c_str(), frame->image->width, frame->image->height)));
        status = CFormat("%s  (Box L:%d T:%d W:%d H:%d)", frame->name.c_str(), s.left, s.top, s.width, s.height);
    } else {
        imageLabel_->setText("none");
    }
    eventLabel_->setText(QString::fromStdString(
        CFormat("%d fired%s, %d sink(s) connected", events_, busy_ ? " (delivering)" : "", state_->SinkCount())));
    if (!relay_ || !relay_->Loaded())
        relayLabel_->setText("not loaded");
    else
        relayLabel_->setText(QString::fromStdString(relay_->Name() +
                                                    (relay_->WantsEvent() ? "" : " (does not want the event)")));
    statusLabel_->setText(QString::fromStdString(status));
    // The same text goes to the findable window's status-bar child, so other programs read the
    // subframe box there.
    if (findable_) findable_->SetChildText(ccdsoft::kStatusBarClass, QString::fromStdString(status));
}

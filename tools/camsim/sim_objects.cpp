/*
 * Serves the simulated camera program's automation objects. The function from
 * SimState::ClassObject makes a camera, application or image object. The application hands out a
 * documents collection, which in turn hands out document objects. Every member call passes through
 * SimObject::Invoke, which applies the injected faults before the subclass's Member switch, and
 * members report errors by throwing AutomationError. All objects share one SimState, which holds
 * the latest exposure, its autoguider cut and a prebuilt 32-bit pixel array, and which keeps the
 * live camera objects so camera events can reach their sinks.
 */
#include "tools/camsim/sim_objects.h"

#include "platform/automation/core/automation_error.h"
#include "platform/automation/core/camera_software_ids.h"
#include "platform/automation/core/connection_points.h"
#include "platform/automation/core/dispatch_object.h"
#include "platform/automation/core/safe_array.h"

#include <algorithm>
#include <chrono>
#include <strings.h>
#include <thread>

namespace {

using StatePtr = std::shared_ptr<SimState>;

// The image of `frame`; an automation error when there is none.
const ImageHeader& ImageOf(const FramePtr& frame)
{
    // Members check this before touching an image, so a call before the first exposure, or on an
    // image object with nothing selected, fails with "No image".
    if (!frame) throw AutomationError(E_FAIL, "No image");
    return *frame->image;
}

Variant I2Size(int value)
{
    // A size above 32767, such as a width of 40000, raises an overflow error instead of wrapping
    // in the 16-bit result.
    if (value > INT16_MAX) throw AutomationError(DISP_E_OVERFLOW);
    return Variant::I2(int16_t(value));
}

// The pixels as a two-dimensional array, dimension 1 x and dimension 2 y, lower bounds 0; null when
// it cannot be allocated.
template <class T>
SafeArrayPtr BuildPixelArray(const ImageHeader& img, QrvxVarType kind)
{
    // Element (x, y) sits at y * width + x, so x varies fastest. Each 16-bit sample keeps its
    // value when converted to float or int32.
    SafeArrayPtr array = MakeSafeArray2D(kind, uint32_t(img.width), uint32_t(img.height));
    if (!array) return nullptr;
    T* out = SafeArrayData<T>(array.get());
    for (int y = 0; y < img.height; ++y) {
        const uint16_t* row = Row16(&img, y);
        T* dst = out + size_t(y) * size_t(img.width);
        for (int x = 0; x < img.width; ++x) dst[x] = T(row[x]);
    }
    return array;
}

template <class T>
Variant PixelArray(const ImageHeader& img, QrvxVarType kind)
{
    SafeArrayPtr array = BuildPixelArray<T>(img, kind);
    if (!array) throw AutomationError(E_OUTOFMEMORY);
    // release() takes the array out of the smart pointer, so it is not freed when array goes out
    // of scope here.
    return Variant::Array(array.release());
}

Variant Keyword(const FramePtr& frame, const Variant& name)
{
    // The image check comes first, so a missing image is reported before a bad or missing keyword
    // name.
    ImageOf(frame);
    const std::optional<std::string> text = name.ToText();
    if (!text) throw AutomationError(DISP_E_TYPEMISMATCH);
    std::optional<Variant> value = FrameKeyword(*frame, *text);
    if (!value) throw AutomationError(DISP_E_EXCEPTION, "Keyword not found: " + *text);
    return std::move(*value);
}

class SimObject : public DispatchObject {
public:
    SimObject(StatePtr state, const char* kind) : state_(std::move(state)), kind_(kind) {}

protected:
    // Being final, this sends every object kind through the injected-fault check before its own
    // member code. kind_ is the name compared with MemberFault::object.
    HRESULT Invoke(DISPID dispid, uint16_t flags, Variant* args, uint32_t argCount, Variant& result) final
    {
        state_->CheckMember(kind_, dispid);
        return Member(dispid, flags, args, argCount, result);
    }
    virtual HRESULT Member(DISPID dispid, uint16_t flags, Variant* args, uint32_t argCount, Variant& result) = 0;

    StatePtr state_;
    const char* kind_;
};

// One image window of the first program: a fixed exposure with its name.
class DocumentObject : public SimObject {
public:
    // The frame is fixed at creation, so a document keeps showing its own exposure after
    // SetCurrent moves on.
    DocumentObject(StatePtr state, FramePtr frame, std::string name, bool preferred)
        : SimObject(std::move(state), "document"), frame_(std::move(frame)), name_(std::move(name)),
          preferred_(preferred)
    {
    }

protected:
    HRESULT Member(DISPID dispid, uint16_t flags, Variant* args, uint32_t n, Variant& result) override
    {
        using namespace maxim::document;
        switch (dispid) {
        case kWidth:
            ExpectCall(flags, DISPATCH_PROPERTYGET, n, 0);
            result = I2Size(ImageOf(frame_).width);
            return S_OK;
        case kHeight:
            ExpectCall(flags, DISPATCH_PROPERTYGET, n, 0);
            result = I2Size(ImageOf(frame_).height);
            return S_OK;
        case kImageArray:
            ExpectCall(flags, DISPATCH_PROPERTYGET, n, 0);
            // The pixels go out as single floats, which hold every 16-bit sample exactly.
            result = PixelArray<float>(ImageOf(frame_), VT_R4);
            return S_OK;
        case kName:
            ExpectCall(flags, DISPATCH_PROPERTYGET, n, 0);
            result = Variant::String(name_);
            return S_OK;
        case kKeyword:
            ExpectCall(flags, DISPATCH_METHOD, n, 1);
            result = Keyword(frame_, args[0]);
            return S_OK;
        case kPreferred:
            ExpectCall(flags, DISPATCH_PROPERTYGET, n, 0);
            result = Variant::I2(preferred_ ? 1 : 0);
            return S_OK;
        case kSubframe: {
            ExpectCall(flags, DISPATCH_PROPERTYGET, n, 0);
            ImageOf(frame_);
            const Subframe s = state_->SubframeOf(*frame_);
            SafeArrayPtr array = MakeSafeArray1D(VT_VARIANT, 4);
            if (!array) throw AutomationError(E_OUTOFMEMORY);
            // The sides are left, top, right, bottom, with right = left + width. A subframe {10,
            // 20, 100, 50} gives 10, 20, 110, 70, and a whole 800 x 600 image gives 0, 0, 800,
            // 600.
            const int32_t sides[4] = {s.left, s.top, s.left + s.width, s.top + s.height};
            Variant* items = static_cast<Variant*>(SafeArrayData<QrvxVariant>(array.get()));
            for (int i = 0; i < 4; ++i) items[i] = Variant::I4(sides[i]);
            result = Variant::Array(array.release());
            return S_OK;
        }
        default:
            return DISP_E_MEMBERNOTFOUND;
        }
    }

private:
    FramePtr frame_;
    std::string name_;
    bool preferred_;
};

// The documents open when the collection was asked for: the camera's image, then the autoguider's.
class DocumentsObject : public SimObject {
public:
    explicit DocumentsObject(StatePtr state) : SimObject(std::move(state), "documents")
    {
        // The collection is a snapshot that later exposures do not change. It holds up to two
        // entries, with the current exposure first and marked preferred.
        if (state_->Current()) docs_.push_back({state_->Current(), state_->Current()->name, true});
        if (state_->Guider()) docs_.push_back({state_->Guider(), maxim::document::kAutoguiderName, false});
    }

protected:
    HRESULT Member(DISPID dispid, uint16_t flags, Variant* args, uint32_t n, Variant& result) override
    {
        using namespace maxim::documents;
        switch (dispid) {
        case kCount:
            // Count and Item both accept either a method call or a property get.
            ExpectCall(flags, DISPATCH_METHOD | DISPATCH_PROPERTYGET, n, 0);
            result = Variant::I4(int32_t(docs_.size()));
            return S_OK;
        case kItem: {
            ExpectCall(flags, DISPATCH_METHOD | DISPATCH_PROPERTYGET, n, 1);
            const std::optional<int32_t> index = args[0].ToInt32();
            if (!index) throw AutomationError(DISP_E_TYPEMISMATCH);
            // Indexes are 1-based. With two documents, 1 and 2 are valid, while 0 or 3 give
            // DISP_E_BADINDEX.
            if (*index < 1 || size_t(*index) > docs_.size()) throw AutomationError(DISP_E_BADINDEX);
            const Doc& d = docs_[size_t(*index - 1)];
            // Each Item call makes a new document object from the snapshot entry.
            auto* doc = new DocumentObject(state_, d.frame, d.name, d.preferred);
            result = Variant::Dispatch(doc->Dispatch());
            doc->Release();
            return S_OK;
        }
        default:
            return DISP_E_MEMBERNOTFOUND;
        }
    }

private:
    struct Doc {
        FramePtr frame;
        std::string name;
        bool preferred;
    };
    std::vector<Doc> docs_;
};

class ApplicationObject : public SimObject {
public:
    explicit ApplicationObject(StatePtr state) : SimObject(std::move(state), "application") {}

protected:
    HRESULT Member(DISPID dispid, uint16_t flags, Variant*, uint32_t n, Variant& result) override
    {
        if (dispid != maxim::application::kDocuments) return DISP_E_MEMBERNOTFOUND;
        ExpectCall(flags, DISPATCH_PROPERTYGET, n, 0);
        // Each Documents get builds a new collection, so it sees the exposure that is current at
        // that moment.
        auto* docs = new DocumentsObject(state_);
        result = Variant::Dispatch(docs->Dispatch());
        docs->Release();
        return S_OK;
    }
};

// The second program's image object: refers to no image until one of the select methods is called.
class ImageObject : public SimObject {
public:
    explicit ImageObject(StatePtr state) : SimObject(std::move(state), "image") {}

protected:
    HRESULT Member(DISPID dispid, uint16_t flags, Variant* args, uint32_t n, Variant& result) override
    {
        using namespace ccdsoft::image;
        switch (dispid) {
        case kSelectMainCamera:
        case kSelectMainCameraAgain:
            ExpectCall(flags, DISPATCH_METHOD, n, 0);
            // Both main-camera selects take the exposure current at the call. frame_ is set before
            // the check, so with no exposure the object is left without an image and the call
            // fails.
            frame_ = state_->Current();
            ImageOf(frame_);
            return S_OK;
        case kSelectAutoguider:
            ExpectCall(flags, DISPATCH_METHOD, n, 0);
            frame_ = state_->Guider();
            ImageOf(frame_);
            return S_OK;
        case kWidth:
            ExpectCall(flags, DISPATCH_PROPERTYGET, n, 0);
            // Sizes here are VT_I4, while the document object gives VT_I2.
            result = Variant::I4(ImageOf(frame_).width);
            return S_OK;
        case kHeight:
            ExpectCall(flags, DISPATCH_PROPERTYGET, n, 0);
            result = Variant::I4(ImageOf(frame_).height);
            return S_OK;
        case kImageScale:
            ExpectCall(flags, DISPATCH_PROPERTYGET, n, 0);
            ImageOf(frame_);
            // Returns 0 when the exposure's scale is unknown.
            result = Variant::R8(frame_->scale);
            return S_OK;
        case kKeyword:
            // Keyword is a property get with one argument here, whereas the document object takes
            // it as a method.
            ExpectCall(flags, DISPATCH_PROPERTYGET, n, 1);
            result = Keyword(frame_, args[0]);
            return S_OK;
        case kImageArray:
            ExpectCall(flags, DISPATCH_PROPERTYGET, n, 0);
            ImageOf(frame_);
            // Goes through SimState so that the array prebuilt with the current exposure can be
            // handed out.
            result = Variant::Array(state_->PixelArrayI4(frame_).release());
            return S_OK;
        default:
            return DISP_E_MEMBERNOTFOUND;
        }
    }

private:
    FramePtr frame_;
};

}  // namespace

// The first program's camera: its latest document, and camera events to the connected sinks.
class CameraObject : public SimObject {
public:
    // Registered in the shared state for the object's whole life, so FireCameraEvent and SinkCount
    // can reach its connection points.
    explicit CameraObject(StatePtr state) : SimObject(std::move(state), "camera") { state_->AddCamera(this); }

    ConnectionPoints points{{maxim::camera::kEventIid}};

protected:
    // The destructor is protected, so code outside the class hierarchy cannot destroy the object
    // directly. It leaves the state's list before its sinks are cleared.
    ~CameraObject() override
    {
        state_->RemoveCamera(this);
        points.Clear();
    }

    HRESULT Member(DISPID dispid, uint16_t flags, Variant* args, uint32_t n, Variant& result) override
    {
        using namespace maxim::camera;
        HRESULT hr = S_OK;
        // points.HandleInvoke sees each call first. When it takes the call, its HRESULT is
        // returned and the switch is not reached.
        if (points.HandleInvoke(dispid, flags, args, n, result, hr)) return hr;
        switch (dispid) {
        case kConnectValue:
            ExpectCall(flags, DISPATCH_PROPERTYPUT, n, 1);
            // A value that does not convert to a 32-bit integer is refused with a type mismatch.
            if (!args[0].ToInt32()) throw AutomationError(DISP_E_TYPEMISMATCH);
            connectValue_ = *args[0].ToInt32();
            return S_OK;
        case kDocument:
            ExpectCall(flags, DISPATCH_PROPERTYGET, n, 0);
            // Each get makes a new preferred document for the exposure current at that moment.
            // With no exposure it returns a null dispatch instead of an error.
            if (const FramePtr& frame = state_->Current()) {
                auto* doc = new DocumentObject(state_, frame, frame->name, true);
                result = Variant::Dispatch(doc->Dispatch());
                doc->Release();
            } else {
                result = Variant::Dispatch(nullptr);
            }
            return S_OK;
        case kDisconnect:
            // Disconnect succeeds without changing any state.
            ExpectCall(flags, DISPATCH_METHOD, n, 0);
            return S_OK;
        default:
            return DISP_E_MEMBERNOTFOUND;
        }
    }

private:
    int32_t connectValue_ = 0;
};

void SimState::SetCurrent(FramePtr frame)
{
    // The guider cut and the 32-bit array are built from the new frame before it replaces
    // current_. A null frame clears all three.
    guider_ = frame ? GuiderFrame(*frame) : nullptr;
    currentI4_ = frame ? BuildPixelArray<int32_t>(*frame->image, VT_I4) : nullptr;
    current_ = std::move(frame);
}

SafeArrayPtr SimState::PixelArrayI4(const FramePtr& frame)
{
    SafeArrayPtr array;
    // Only the first request for the current frame gets the prebuilt array. Moving it out leaves
    // currentI4_ null, so a second request, or one for another frame, builds a new array.
    if (frame == current_) array = std::move(currentI4_);
    if (!array) array = BuildPixelArray<int32_t>(ImageOf(frame), VT_I4);
    if (!array) throw AutomationError(E_OUTOFMEMORY);
    return array;
}

Subframe SimState::SubframeOf(const Frame& frame) const
{
    // A subframe set by option is returned for every frame, the guider cut included.
    if (settings_.hasSubframe) return settings_.subframe;
    return {0, 0, frame.image->width, frame.image->height};
}

void SimState::CheckMember(const char* object, DISPID dispid) const
{
    auto matches = [&](const MemberFault& f) { return f.dispid == dispid && f.object == object; };
    // A member listed in both sets hangs first and then fails. The sleep blocks the thread the
    // objects run on for hangMs, which defaults to 60000.
    if (std::any_of(settings_.hanging.begin(), settings_.hanging.end(), matches))
        std::this_thread::sleep_for(std::chrono::milliseconds(settings_.hangMs));
    if (std::any_of(settings_.failing.begin(), settings_.failing.end(), matches))
        throw AutomationError(E_FAIL, "Simulated failure of member " + std::to_string(dispid));
}

ClassObjectFunction SimState::ClassObject(const std::string& progId)
{
    // The returned function holds a shared_ptr to the state, which keeps the state alive for as
    // long as the function is kept.
    StatePtr self = shared_from_this();
    return [self, progId](QrvxDispatch** object) -> HRESULT {
        *object = nullptr;
        // Refusals match ProgIDs without regard to case, while the creation tests below compare
        // them exactly. *object stays null on every failure.
        for (const std::string& refused : self->settings_.refusedProgIds)
            if (strcasecmp(refused.c_str(), progId.c_str()) == 0) return E_FAIL;
        DispatchObject* made = nullptr;
        if (progId == maxim::kCameraProgId)
            made = new CameraObject(self);
        else if (progId == maxim::kApplicationProgId)
            made = new ApplicationObject(self);
        else if (progId == ccdsoft::kImageProgId)
            made = new ImageObject(self);
        else
            return REGDB_E_CLASSNOTREG;
        *object = made->Dispatch();
        return S_OK;
    };
}

int SimState::FireCameraEvent(int16_t code)
{
    // Each camera is kept alive (and its sinks taken) before any sink is called: a sink may release
    // its camera, or connect another, while it handles the event.
    std::vector<CameraObject*> cameras = cameras_;
    for (CameraObject* c : cameras) c->AddRef();
    int called = 0;
    for (CameraObject* c : cameras) {
        // called adds up the sink counts that each camera's Fire returns.
        called += c->points.Fire(maxim::camera::kEventIid, maxim::camera::kNotify, {Variant::I2(code)});
        c->Release();
    }
    return called;
}

int SimState::SinkCount() const
{
    int count = 0;
    for (const CameraObject* c : cameras_) count += int(c->points.SinkCount(maxim::camera::kEventIid));
    return count;
}

void SimState::RemoveCamera(CameraObject* camera)
{
    // Removes every entry equal to camera. A camera that is not in the list leaves it unchanged.
    cameras_.erase(std::remove(cameras_.begin(), cameras_.end(), camera), cameras_.end());
}

std::vector<std::string> ServedProgIds(SimRole role)
{
    // Any other role serves only the image object.
    if (role == SimRole::Maxim) return {maxim::kCameraProgId, maxim::kApplicationProgId};
    return {ccdsoft::kImageProgId};
}

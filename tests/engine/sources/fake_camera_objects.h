// In-process stand-ins for the camera software's document and image objects: each member answers
// from fields a test sets, records the keywords asked for, and can be told to fail.
#pragma once

#include "platform/automation/core/automation_error.h"
#include "platform/automation/core/camera_software_ids.h"
#include "platform/automation/core/dispatch_object.h"
#include "platform/automation/core/safe_array.h"

#include <map>
#include <set>
#include <string>
#include <vector>

namespace sourcetest {

class FakeCameraImage : public DispatchObject {
public:
    // Keyword values by name; asking for a keyword the image does not have raises an error, as the
    // programs do (an empty Variant stands for a keyword without a value).
    std::map<std::string, Variant> keywords;
    std::vector<std::string> keywordsAsked;
    Variant pixels;                 // the pixel array property
    std::set<DISPID> failingMembers;
    std::vector<DISPID> calls;      // every member called, in order
    bool* destroyed = nullptr;      // set when the object goes away

protected:
    ~FakeCameraImage() override
    {
        if (destroyed) *destroyed = true;
    }
    Variant Keyword(const Variant& name)
    {
        const std::string key(name.StringView());
        keywordsAsked.push_back(key);
        const auto it = keywords.find(key);
        if (it == keywords.end()) throw AutomationError(DISP_E_EXCEPTION);
        return it->second;
    }
    void Enter(DISPID dispid)
    {
        calls.push_back(dispid);
        if (failingMembers.count(dispid)) throw AutomationError(DISP_E_EXCEPTION);
    }
};

// A document of the first program: width and height as VT_I2, float pixels, keywords by method 15.
class FakeMaximDocument : public FakeCameraImage {
public:
    int16_t width = 0, height = 0;

protected:
    HRESULT Invoke(DISPID dispid, uint16_t flags, Variant* args, uint32_t argCount, Variant& result) override
    {
        Enter(dispid);
        using namespace maxim::document;
        switch (dispid) {
        case kWidth:
            ExpectCall(flags, DISPATCH_PROPERTYGET, argCount, 0);
            result = Variant::I2(width);
            return S_OK;
        case kHeight:
            ExpectCall(flags, DISPATCH_PROPERTYGET, argCount, 0);
            result = Variant::I2(height);
            return S_OK;
        case kKeyword:
            ExpectCall(flags, DISPATCH_METHOD, argCount, 1);
            result = Keyword(args[0]);
            return S_OK;
        case kImageArray:
            ExpectCall(flags, DISPATCH_PROPERTYGET, argCount, 0);
            result = pixels;
            return S_OK;
        default:
            return DISP_E_MEMBERNOTFOUND;
        }
    }
};

// The second program's image object: method 109, width and height as VT_I4, scale as VT_R8,
// keywords as a property with one argument, 32-bit integer pixels.
class FakeCcdSoftImage : public FakeCameraImage {
public:
    int32_t width = 0, height = 0;
    Variant scale = Variant::R8(0);

protected:
    HRESULT Invoke(DISPID dispid, uint16_t flags, Variant* args, uint32_t argCount, Variant& result) override
    {
        Enter(dispid);
        using namespace ccdsoft::image;
        switch (dispid) {
        case kSelectMainCamera:
            ExpectCall(flags, DISPATCH_METHOD, argCount, 0);
            return S_OK;
        case kWidth:
            ExpectCall(flags, DISPATCH_PROPERTYGET, argCount, 0);
            result = Variant::I4(width);
            return S_OK;
        case kHeight:
            ExpectCall(flags, DISPATCH_PROPERTYGET, argCount, 0);
            result = Variant::I4(height);
            return S_OK;
        case kImageScale:
            ExpectCall(flags, DISPATCH_PROPERTYGET, argCount, 0);
            result = scale;
            return S_OK;
        case kKeyword:
            ExpectCall(flags, DISPATCH_PROPERTYGET, argCount, 1);
            if (args[0].Type() != VT_BSTR) return DISP_E_TYPEMISMATCH;
            result = Keyword(args[0]);
            return S_OK;
        case kImageArray:
            ExpectCall(flags, DISPATCH_PROPERTYGET, argCount, 0);
            result = pixels;
            return S_OK;
        default:
            return DISP_E_MEMBERNOTFOUND;
        }
    }
};

// A two-dimensional array of `width` x `height` elements of kind vt, filled from `values` (x fastest).
template <class T>
Variant PixelArray(QrvxVarType vt, uint32_t width, uint32_t height, const std::vector<T>& values, int32_t lower1 = 0,
                   int32_t lower2 = 0)
{
    SafeArrayPtr array = MakeSafeArray2D(vt, width, height, lower1, lower2);
    T* data = SafeArrayData<T>(array.get());
    for (size_t i = 0; i < values.size() && i < size_t(width) * height; ++i) data[i] = values[i];
    return Variant::Array(array.release());
}

}  // namespace sourcetest

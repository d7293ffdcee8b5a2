/*
 * Reads the current image of one of two camera programs over automation, through a document driver
 * or through an image object it creates, and converts the pixel array to a 16-bit image. Along the
 * way it reads plate scale and gain from keywords, falling back to scale 0 and gain 1. A keyword
 * that fails keeps its default, while any other failure returns null.
 */
#include "engine/sources/camera_sources.h"

#include "engine/files/image_scale.h"
#include "engine/image/c_number.h"
#include "engine/image/saturating_cast.h"
#include "platform/automation/core/camera_software_ids.h"

#include <optional>

namespace {

// Runs `read`, dropping any failure: a keyword that cannot be read keeps the value it had.
template <class F>
void Guarded(F read)
{
    // Every exception is swallowed, including the type mismatch KeywordDouble throws.
    try {
        read();
    } catch (...) {
    }
}

// Releases a document driver when the operation returns, on every path.
struct ReleaseOnExit {
    DispatchDriver& driver;
    // Releases the driver on every return, including those from the catch block.
    ~ReleaseOnExit() { driver.ReleaseDispatch(); }
};

// The layout both programs' pixel arrays must have: two dimensions, lower bounds 0, elements of
// kind `vt` and 4 bytes. Width and height out.
bool ArrayShape(const QrvxSafeArray* array, QrvxVarType vt, int& width, int& height)
{
    // The image size comes from the array's own bounds, not from the width and height properties
    // read before.
    if (!array || array->cDims != 2 || array->vt != vt || array->cbElements != 4 || !array->pvData) return false;
    const QrvxSafeArrayBound& x = array->rgsabound[0];
    const QrvxSafeArrayBound& y = array->rgsabound[1];
    if (x.lLbound != 0 || y.lLbound != 0) return false;
    // Limiting each count to INT32_MAX keeps the int conversions below defined.
    if (x.cElements < 1 || y.cElements < 1 || x.cElements > uint32_t(INT32_MAX) || y.cElements > uint32_t(INT32_MAX))
        return false;
    width = int(x.cElements);
    height = int(y.cElements);
    return true;
}

uint16_t ClampSample(int64_t v)
{
    if (v <= 0) return 0;
    if (v >= 65535) return 65535;
    return uint16_t(v);
}

}  // namespace

Variant MaximKeyword(DispatchDriver& document, const std::string& name)
{
    return document.InvokeHelper(maxim::document::kKeyword, DISPATCH_METHOD, VT_VARIANT, {Variant::String(name)});
}

Variant MaximImageArray(DispatchDriver& document) { return document.GetProperty(maxim::document::kImageArray); }

Variant CcdSoftKeyword(DispatchDriver& image, const std::string& name)
{
    return image.InvokeHelper(ccdsoft::image::kKeyword, DISPATCH_PROPERTYGET, VT_VARIANT, {Variant::String(name)});
}

Variant CcdSoftImageArray(DispatchDriver& image) { return image.GetProperty(ccdsoft::image::kImageArray); }

// Any variant with a text form is parsed by CAtof; one without throws a type mismatch, which
// Guarded callers drop.
double KeywordDouble(const Variant& value)
{
    const std::optional<std::string> text = value.ToText();
    if (!text) throw AutomationError(DISP_E_TYPEMISMATCH);
    return CAtof(*text);
}

int KeywordInt(const Variant& value)
{
    const std::optional<std::string> text = value.ToText();
    if (!text) throw AutomationError(DISP_E_TYPEMISMATCH);
    return CAtoi(*text);
}

double ScaleFromPixelSize(double focalLength, double xPixelSize, double yPixelSize)
{
    // Pixels must be square and above 0.00001, and the focal length positive; otherwise 0 means no
    // scale.
    if (!(xPixelSize == yPixelSize && xPixelSize > 0.00001 && focalLength > 0)) return 0;
    double pixel = xPixelSize;
    // Example: 0.009 becomes 9.
    if (pixel < 0.1) pixel *= 1000;  // millimetres taken as micrometres
    return pixel / focalLength * kArcsecPerRadian;
}

ImageHeader* ImageFromFloatArray(const QrvxSafeArray* array, int64_t offset)
{
    int width = 0, height = 0;
    if (!ArrayShape(array, VT_R4, width, height)) return nullptr;
    ImageHeader* image = NewImage16(width, height);
    if (!image) return nullptr;
    const float* data = SafeArrayData<float>(array);
    const double add = double(offset);
    for (int y = 0; y < height; ++y) {
        const float* in = data + int64_t(y) * width;
        uint16_t* out = Row16(image, y);
        for (int x = 0; x < width; ++x) out[x] = TruncToSample(double(in[x]) + add);
    }
    return image;
}

ImageHeader* ImageFromInt32Array(const QrvxSafeArray* array, int64_t offset)
{
    int width = 0, height = 0;
    if (!ArrayShape(array, VT_I4, width, height)) return nullptr;
    ImageHeader* image = NewImage16(width, height);
    if (!image) return nullptr;
    const int32_t* data = SafeArrayData<int32_t>(array);
    for (int y = 0; y < height; ++y) {
        const int32_t* in = data + int64_t(y) * width;
        uint16_t* out = Row16(image, y);
        // The sum is taken in 64 bits, so no offset can overflow before clamping to 0..65535.
        for (int x = 0; x < width; ++x) out[x] = ClampSample(int64_t(in[x]) + offset);
    }
    return image;
}

// A null driver returns null at once. The width and height properties only decide whether the
// pixel array is read.
ImageHeader* GetMaxImImage(DispatchDriver& document, double* scale, double* gain)
{
    *scale = 0;
    *gain = 1;
    if (!document) return nullptr;
    ReleaseOnExit release{document};
    try {
        const int width = document.GetProperty(maxim::document::kWidth, VT_I2).iVal;
        const int height = document.GetProperty(maxim::document::kHeight, VT_I2).iVal;
        if (width < 1 || height < 1) return nullptr;

        // Samples are lowered by 100 unless PEDESTAL is read, in which case they are lowered by
        // that value.
        int64_t offset = -100;
        double focalLength = 0, xPixel = 0, yPixel = 0;
        Guarded([&] { focalLength = KeywordDouble(MaximKeyword(document, "FOCALLEN")); });
        // A failure reading YPIXSZ leaves xPixel set and yPixel 0; the pair then differ and
        // ScaleFromPixelSize gives 0.
        Guarded([&] {
            xPixel = KeywordDouble(MaximKeyword(document, "XPIXSZ"));
            yPixel = KeywordDouble(MaximKeyword(document, "YPIXSZ"));
        });
        *scale = ScaleFromPixelSize(focalLength, xPixel, yPixel);
        Guarded([&] { offset = -int64_t(KeywordInt(MaximKeyword(document, "PEDESTAL"))); });
        Guarded([&] { *gain = KeywordDouble(MaximKeyword(document, "EGAIN")); });
        // A gain read as 0 is retried under the second keyword.
        if (*gain == 0) Guarded([&] { *gain = KeywordDouble(MaximKeyword(document, "E-GAIN")); });

        Variant pixels = MaximImageArray(document);
        const SafeArrayPtr array(pixels.DetachArray());
        return ImageFromFloatArray(array.get(), offset);
    } catch (...) {
        return nullptr;
    }
}

// The scale property is used first; pixel size and focal length replace it only when it is below
// 0.0001 and give a nonzero scale. Unlike the document reader, this one adds PEDESTAL and tries
// E-GAIN before EGAIN.
ImageHeader* GetCcdSoftImage(double* scale, double* gain)
{
    *scale = 0;
    *gain = 1;
    DispatchDriver image;
    if (!image.CreateDispatch(ccdsoft::kImageProgId)) return nullptr;
    try {
        image.InvokeHelper(ccdsoft::image::kSelectMainCamera, DISPATCH_METHOD, VT_EMPTY);
        const int32_t width = image.GetProperty(ccdsoft::image::kWidth, VT_I4).lVal;
        const int32_t height = image.GetProperty(ccdsoft::image::kHeight, VT_I4).lVal;
        if (width <= 0 || height <= 0) return nullptr;

        int64_t offset = -100;
        Guarded([&] { *scale = image.GetProperty(ccdsoft::image::kImageScale, VT_R8).dblVal; });
        if (*scale < 0.0001) {
            double focalLength = 0, xPixel = 0, yPixel = 0;
            Guarded([&] { focalLength = KeywordDouble(CcdSoftKeyword(image, "FOCALLEN")); });
            try {
                xPixel = KeywordDouble(CcdSoftKeyword(image, "XPIXSZ"));
                yPixel = KeywordDouble(CcdSoftKeyword(image, "YPIXSZ"));
            } catch (...) {
                // yPixel is 0 after any failure, so a partial pair cannot yield a scale and the
                // property value stays.
                yPixel = 0;
            }
            const double computed = ScaleFromPixelSize(focalLength, xPixel, yPixel);
            if (computed != 0) *scale = computed;
        }
        Guarded([&] { offset = int64_t(KeywordInt(CcdSoftKeyword(image, "PEDESTAL"))); });
        Guarded([&] { *gain = KeywordDouble(CcdSoftKeyword(image, "E-GAIN")); });
        if (*gain == 0) Guarded([&] { *gain = KeywordDouble(CcdSoftKeyword(image, "EGAIN")); });

        Variant pixels = CcdSoftImageArray(image);
        const SafeArrayPtr array(pixels.DetachArray());
        return ImageFromInt32Array(array.get(), offset);
    } catch (...) {
        return nullptr;
    }
}

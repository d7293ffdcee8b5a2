/*
 * Fetches tracker images from two camera programs over automation. GetMaxImImage chooses a
 * document with ChooseDocument, reads its subframe and hands the image read to the global reader.
 * GetCcdSoftImage selects an image, reads scale, pedestal and gain keywords, then converts the
 * pixel array. FindCcdSoftSubframe walks desktop windows and parses a status bar. The last chosen
 * document name is file-level state shared by ChooseDocument and the two accessors; automation
 * exceptions become empty results.
 */
#include "tracker/core/tracker_sources.h"

#include "engine/image/c_number.h"
#include "engine/sources/camera_sources.h"
#include "platform/automation/core/camera_software_ids.h"
#include "platform/automation/core/safe_array.h"

#include <strings.h>

#include <optional>

namespace tracker {

namespace {

std::string g_rememberedDocument;

bool SameText(std::string_view a, std::string_view b)
{
    // The length check comes first, so a mere prefix never matches.
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// One element of the subframe array as a 32-bit integer; numbers of another kind are converted.
std::optional<int64_t> Element(const QrvxSafeArray* array, uint32_t i)
{
    // Only variant, 32-bit and 16-bit element types are read; strings, arrays or objects inside
    // variants, and doubles outside the int32 range, give no value, and a fraction is cut toward
    // zero.
    switch (array->vt) {
    case VT_VARIANT:
        if (array->cbElements == sizeof(QrvxVariant)) {
            const Variant& v = static_cast<const Variant*>(static_cast<const void*>(SafeArrayData<QrvxVariant>(array)))[i];
            if (v.Type() == VT_BSTR || v.IsArray() || v.Type() == VT_DISPATCH)
                return std::nullopt;
            const std::optional<double> d = v.ToDouble();
            if (d && *d >= -2147483648.0 && *d <= 2147483647.0)
                return int64_t(*d);
        }
        return std::nullopt;
    case VT_I4:
        return SafeArrayData<int32_t>(array)[i];
    case VT_I2:
        return SafeArrayData<int16_t>(array)[i];
    default:
        return std::nullopt;
    }
}

Subframe ReadSubframe(DispatchDriver& document)
{
    try {
        const Variant value = document.GetProperty(maxim::document::kSubframe);
        const QrvxSafeArray* array = value.ArrayValue();
        // At least four elements in one dimension are required; every failure, including a thrown
        // property read, yields the all-zero Subframe, which IsEmpty reports as empty.
        if (!array || array->cDims != 1 || array->rgsabound[0].cElements < 4 || !array->pvData)
            return {};
        int64_t sides[4];
        for (uint32_t i = 0; i < 4; ++i) {
            const std::optional<int64_t> e = Element(array, i);
            if (!e)
                return {};
            sides[i] = *e;
        }
        return Subframe{sides[0], sides[1], sides[2], sides[3]};
    } catch (...) {
        return {};
    }
}

// Holds the dispatch object of `value` in `driver` (the driver takes the variant's reference).
void Take(DispatchDriver& driver, Variant value)
{
    QrvxVariant raw = value.Detach();
    // A value that is not an object attaches null, which callers detect with !documents or
    // !document.
    driver.AttachDispatch(raw.vt == VT_DISPATCH ? raw.pdispVal : nullptr, true);
}

// Chooses the document to read (see GetMaxImImage); false when none is held afterwards.
bool ChooseDocument(DispatchDriver& document, bool autoguider)
{
    DispatchDriver application;
    if (!application.CreateDispatch(maxim::kApplicationProgId))
        return false;
    try {
        DispatchDriver documents;
        Take(documents, application.GetProperty(maxim::application::kDocuments, VT_DISPATCH));
        if (!documents)
            return false;
        const int count = documents.InvokeHelper(maxim::documents::kCount, DISPATCH_METHOD, VT_I4).lVal;
        int active = -1, remembered = -1, last = -1;
        for (int i = 0; i < count; ++i) {
            Take(document, documents.InvokeHelper(maxim::documents::kItem, DISPATCH_METHOD, VT_DISPATCH,
                                                  {Variant::I4(i + 1)}));
            // Without the autoguider last ends as the final index; with it, last stays -1.
            if (!autoguider)
                last = i;
            // With several flagged documents the last one wins, since active is overwritten; the
            // remembered-name match below behaves the same way.
            if (document.GetProperty(maxim::document::kPreferred, VT_I2).iVal != 0)
                active = i;
            const std::string name(document.GetProperty(maxim::document::kName, VT_BSTR).StringView());
            // The matching autoguider document returns still attached, skipping the release below.
            if (autoguider && SameText(name, maxim::document::kAutoguiderName))
                return true;
            if (!g_rememberedDocument.empty() && SameText(g_rememberedDocument, name))
                remembered = i;
            document.ReleaseDispatch();
        }
        if (autoguider)
            return false;
        // e.g. three documents, none flagged, remembered name on the second: index 1, fetched
        // again as item 2.
        const int chosen = active >= 0 ? active : remembered >= 0 ? remembered : last;
        if (chosen < 0)
            return false;
        Take(document, documents.InvokeHelper(maxim::documents::kItem, DISPATCH_METHOD, VT_DISPATCH,
                                              {Variant::I4(chosen + 1)}));
        if (!document)
            return false;
        g_rememberedDocument = std::string(document.GetProperty(maxim::document::kName, VT_BSTR).StringView());
        return true;
    } catch (...) {
        // A document attached when an exception struck is released, so none stays held.
        document.ReleaseDispatch();
        return false;
    }
}

template <class F>
void Guarded(F read)
{
    try {
        // Any exception is swallowed; values assigned before the throw stay.
        read();
    } catch (...) {
    }
}

}  // namespace

const std::string& RememberedDocumentName()
{
    return g_rememberedDocument;
}

void SetRememberedDocumentName(const std::string& name)
{
    g_rememberedDocument = name;
}

ImageHeader* GetMaxImImage(DispatchDriver& document, double* scale, double* gain, bool autoguider,
                           Subframe* subframe)
{
    *scale = 0;
    *gain = 1;
    // An attached document is read as is; only an empty one triggers ChooseDocument, so subframe
    // and image come from the same document.
    if (!document && !ChooseDocument(document, autoguider))
        return nullptr;
    *subframe = ReadSubframe(document);
    return ::GetMaxImImage(document, scale, gain);
}

ImageHeader* GetCcdSoftImage(int mode, double* scale, bool autoguider, double* gain)
{
    DispatchDriver image;
    if (!image.CreateDispatch(ccdsoft::kImageProgId))
        return nullptr;
    try {
        // The autoguider takes precedence over mode.
        const DISPID select = autoguider ? ccdsoft::image::kSelectAutoguider
                              : mode     ? ccdsoft::image::kSelectMainCamera
                                         : ccdsoft::image::kSelectMainCameraAgain;
        image.InvokeHelper(select, DISPATCH_METHOD, VT_EMPTY);
        const int32_t width = image.GetProperty(ccdsoft::image::kWidth, VT_I4).lVal;
        const int32_t height = image.GetProperty(ccdsoft::image::kHeight, VT_I4).lVal;
        if (width <= 0 || height <= 0)
            return nullptr;
        // offset stays -100 unless PEDESTAL is read, since the guarded phase may stop earlier.
        int64_t offset = -100;
        *scale = 0;
        // One guarded phase: the first keyword that cannot be read ends it.
        Guarded([&] {
            *scale = image.GetProperty(ccdsoft::image::kImageScale, VT_R8).dblVal;
            // Below 0.0001 the scale is computed from FOCALLEN and the pixel sizes; a zero result
            // keeps the value read.
            if (*scale < 0.0001) {
                const double focalLength = KeywordDouble(CcdSoftKeyword(image, "FOCALLEN"));
                const double xPixel = KeywordDouble(CcdSoftKeyword(image, "XPIXSZ"));
                const double yPixel = KeywordDouble(CcdSoftKeyword(image, "YPIXSZ"));
                const double computed = ScaleFromPixelSize(focalLength, xPixel, yPixel);
                if (computed != 0)
                    *scale = computed;
            }
            offset = int64_t(KeywordInt(CcdSoftKeyword(image, "PEDESTAL")));
            *gain = KeywordDouble(CcdSoftKeyword(image, "E-GAIN"));
            // E-GAIN first; a zero value falls back to EGAIN.
            if (*gain == 0)
                *gain = KeywordDouble(CcdSoftKeyword(image, "EGAIN"));
        });
        Variant pixels = CcdSoftImageArray(image);
        const SafeArrayPtr array(pixels.DetachArray());
        return ImageFromInt32Array(array.get(), offset);
    } catch (...) {
        return nullptr;
    }
}

bool ParseCcdSoftStatus(const std::string& text, Subframe* found)
{
    size_t at = text.find("(Box");
    if (at == std::string::npos)
        return false;
    auto next = [&](const char* marker, int64_t* value) {
        // Each marker is searched from the previous position and its number starts two characters
        // after it, so the fields must come in order L, T, W, H; e.g. "(Box L:10 T:20 W:300
        // H:200)" gives 10, 20, 310, 220.
        at = text.find(marker, at);
        if (at == std::string::npos)
            return false;
        at += 2;
        *value = CAtoi(text.c_str() + at);
        return true;
    };
    int64_t width = 0, height = 0;
    if (!next("L:", &found->left) || !next("T:", &found->top))
        return false;
    if (!next("W:", &width))
        return false;
    found->right = found->left + width;
    if (!next("H:", &height))
        return false;
    found->bottom = found->top + height;
    return true;
}

bool EnumCcdSoftWindowsProc(const desktop::DesktopWindow& window, Subframe* found)
{
    const std::string& title = window.description.title;
    // sizeof minus 1 is the prefix length without the terminating null.
    const size_t prefix = sizeof(ccdsoft::kWindowTitle) - 1;
    if (title.empty() || title.size() < prefix || strncasecmp(title.c_str(), ccdsoft::kWindowTitle, prefix) != 0)
        return true;
    std::optional<std::string> status;
    // With several status-bar children, the last one's text is used.
    for (const auto& [name, text] : window.description.children)
        if (name == ccdsoft::kStatusBarClass)
            status = text;
    if (!status)
        return true;
    // Only the first 1024 characters are parsed; the negation stops the walk at the first complete
    // subframe.
    return !ParseCcdSoftStatus(status->substr(0, 1024), found);
}

Subframe FindCcdSoftSubframe()
{
    Subframe found;
    // found may keep fields of a partial parse when no window completes.
    for (const desktop::DesktopWindow& window : desktop::EnumerateWindows())
        if (!EnumCcdSoftWindowsProc(window, &found))
            break;
    return found;
}

}  // namespace tracker

// Reads camera raw files through LibRaw.
#include "engine/files/raw_file.h"

#include "engine/files/file_descriptor.h"
#include "engine/files/regular_file.h"

#include "engine/image/user_messages.h"

#include <libraw/libraw.h>

#include <cstdio>
#include <memory>
#include <sys/stat.h>

namespace {

// Measures the text with a null buffer, then formats into a string of that length; the extra byte
// is for snprintf's terminating zero. A negative count gives an empty string. "Cannot open file
// %s" with "a.cr2" gives 22 characters.
std::string Format(const char* format, const std::string& a, const std::string& b = {})
{
    const int n = std::snprintf(nullptr, 0, format, a.c_str(), b.c_str());
    std::string out(size_t(n > 0 ? n : 0), '\0');
    std::snprintf(out.data(), out.size() + 1, format, a.c_str(), b.c_str());
    return out;
}

// LibRaw with linear 16-bit output: no gamma, no automatic brightening, the camera's orientation.
class LibRawDecoder : public RawDecoder {
public:
    // Output is linear 16-bit with no brightening, so samples stay proportional to the sensor's.
    // Orientation and black level at -1 come from the file. With cameraColour false, white balance
    // and output colours keep LibRaw's defaults.
    explicit LibRawDecoder(bool cameraColour) : raw_(std::make_unique<LibRaw>(0))
    {
        libraw_output_params_t& p = raw_->imgdata.params;
        p.user_qual = 0;  // bilinear
        if (cameraColour) {
            p.use_camera_wb = 1;
            p.output_color = 0;  // the camera's own RGB
        }
        p.half_size = 0;
        p.user_flip = -1;
        p.user_black = -1;
        p.output_bps = 16;
        p.gamm[0] = p.gamm[1] = 1.0;
        p.no_auto_bright = 1;
        // LibRaw's own error handlers are replaced by ones that do nothing; failures reach the
        // reader through the return codes that Result maps.
        raw_->set_dataerror_handler(&LibRawDecoder::OnDataError, this);
        raw_->set_memerror_handler(&LibRawDecoder::OnMemoryError, this);
    }
    // The memory image made by FinalImage is LibRaw's allocation and is freed with its own call.
    ~LibRawDecoder() override
    {
        if (processed_)
            LibRaw::dcraw_clear_mem(processed_);
    }

    Status Identify(int fd, const std::string& path, std::string& reason) override
    {
        // The bad-pixel list, when there is one, is handed over as a descriptor too: the decoder
        // opens the name it is given, and a FIFO there would block it.
        badPixels_ = std::make_unique<UniqueFd>(OpenRegularFile(BadPixelListPath(path)));
        // params.bad_pixels points into badPixelsName_, and badPixels_ keeps the descriptor behind
        // that name open, so both stay valid while the decoder lives.
        if (badPixels_->get() >= 0) {
            badPixelsName_ = DescriptorPath(badPixels_->get());
            raw_->imgdata.params.bad_pixels = badPixelsName_.data();
        } else {
            raw_->imgdata.params.bad_pixels = nullptr;
        }
        // LibRaw reopens the checked descriptor through its /proc name, never the user's name.
        const int rc = raw_->open_file(DescriptorPath(fd).c_str());
        // Running out of data or meeting nonsense while identifying: not a file the decoder knows.
        if (rc == LIBRAW_FILE_UNSUPPORTED || rc == LIBRAW_IO_ERROR || rc == LIBRAW_DATA_ERROR)
            return Status::Unrecognized;
        return Result(rc, reason);
    }
    // Bit value 4 of flip transposes the picture, so width and height exchange. A 6000 x 4000
    // sensor with flip 6 gives 4000 x 6000.
    void FinalSize(int64_t& width, int64_t& height) const override
    {
        const libraw_image_sizes_t& s = raw_->imgdata.sizes;
        const bool swap = s.flip & 4;
        width = swap ? s.height : s.width;
        height = swap ? s.width : s.height;
    }
    bool IsFoveon() const override { return raw_->imgdata.idata.is_foveon != 0; }
    Status Decode(std::string& reason) override
    {
        const int rc = raw_->unpack();
        if (rc != LIBRAW_SUCCESS)
            return Result(rc, reason);
        return Result(raw_->dcraw_process(), reason);
    }
    bool ColourFilter() const override { return raw_->imgdata.idata.filters != 0; }
    // The processed picture is copied into a new buffer kept in processed_. Only a three-colour
    // 16-bit bitmap, the layout ImageData reads, is returned; anything else gives null.
    const uint16_t* FinalImage(int& width, int& height) override
    {
        int rc = 0;
        processed_ = raw_->dcraw_make_mem_image(&rc);
        if (!processed_ || processed_->type != LIBRAW_IMAGE_BITMAP || processed_->colors != 3 ||
            processed_->bits != 16)
            return nullptr;
        width = processed_->width;
        height = processed_->height;
        return reinterpret_cast<const uint16_t*>(processed_->data);
    }

private:
    static void OnDataError(void*, const char*, const int) {}
    static void OnMemoryError(void*, const char*, const char*) {}
    // Both memory codes become OutOfMemory, for which the reader writes its own message. Any other
    // nonzero code becomes Failed with LibRaw's text in reason.
    static Status Result(int rc, std::string& reason)
    {
        if (rc == LIBRAW_SUCCESS)
            return Status::Ok;
        if (rc == LIBRAW_UNSUFFICIENT_MEMORY || rc == LIBRAW_TOO_BIG)
            return Status::OutOfMemory;
        reason = libraw_strerror(rc);
        return Status::Failed;
    }

    std::unique_ptr<LibRaw> raw_;
    libraw_processed_image_t* processed_ = nullptr;
    std::unique_ptr<UniqueFd> badPixels_;
    std::string badPixelsName_;
};

// The image record of the decoded image. With a colour filter array the interpolation leaves the
// one-pixel border unusable: (x, y) takes decoded (x + 1, y + 1) and the last two rows and columns
// stay 0.
ImageHeader* ImageData(const uint16_t* rgb, int width, int height, bool colourFilter)
{
    ImagePtr img(NewImage16(width, height, 3, true));
    if (!img)
        return nullptr;
    // A 6000 x 4000 filtered image copies 5998 x 3998 pixels: output row y reads decoded row y + 1
    // from column 1 on. With width or height below 3, w or h is not positive and nothing is
    // copied.
    const int shift = colourFilter ? 1 : 0;
    const int w = width - 2 * shift, h = height - 2 * shift;
    for (int y = 0; y < h; ++y) {
        const uint16_t* in = rgb + (size_t(y + shift) * size_t(width) + size_t(shift)) * 3;
        uint16_t* r = Row16(img.get(), y, 0);
        uint16_t* g = Row16(img.get(), y, 1);
        uint16_t* b = Row16(img.get(), y, 2);
        for (int x = 0; x < w; ++x) {
            r[x] = in[size_t(x) * 3];
            g[x] = in[size_t(x) * 3 + 1];
            b[x] = in[size_t(x) * 3 + 2];
        }
    }
    return img.release();
}

// Open, identify, check the size, refuse Foveon, decode, then check the produced image; the first
// failure sets message and returns null. The size is checked before decoding, so a header claiming
// a huge image is refused before the decoder works on it.
ImageHeader* Decode(const std::string& path, RawDecoder& decoder, std::string& message)
{
    // Only a regular file is opened (a FIFO named so would block the open for ever); the decoder
    // reads the descriptor that was checked.
    const UniqueFd fd(OpenRegularFile(path));
    if (fd.get() < 0) {
        message = Format("Cannot open file %s", path);
        return nullptr;
    }
    std::string reason;
    switch (decoder.Identify(fd.get(), path, reason)) {
    case RawDecoder::Status::Ok:
        break;
    case RawDecoder::Status::Unrecognized:
        message = Format("Urecognized file format: %s", path);
        return nullptr;
    case RawDecoder::Status::OutOfMemory:
        message = Format("%s: Out of memory in %s\n", path, "Image Memory");
        return nullptr;
    case RawDecoder::Status::Failed:
        message = path + ": " + reason;
        return nullptr;
    }
    // Nothing is decoded that the image record could not hold.
    int64_t width = 0, height = 0;
    decoder.FinalSize(width, height);
    // Three 16-bit channels: 6000 x 4000 needs 144,000,000 bytes.
    if (width < 1 || height < 1 || width * height * 3 * 2 > kMaxImageBytes) {
        message = Format("%s: Out of memory in %s\n", path, "ImageHeader()");
        return nullptr;
    }
    if (decoder.IsFoveon()) {
        message = Format("Foveon files are not supported: %s", path);
        return nullptr;
    }
    switch (decoder.Decode(reason)) {
    case RawDecoder::Status::Ok:
        break;
    case RawDecoder::Status::Unrecognized:
        message = Format("Urecognized file format: %s", path);
        return nullptr;
    case RawDecoder::Status::OutOfMemory:
        message = Format("%s: Out of memory in %s\n", path, "Image Memory");
        return nullptr;
    case RawDecoder::Status::Failed:
        message = path + ": " + reason;
        return nullptr;
    }
    int w = 0, h = 0;
    const uint16_t* rgb = decoder.FinalImage(w, h);
    // The buffer actually returned is checked too; int64_t(w) keeps the product from overflowing
    // int.
    if (!rgb || w < 1 || h < 1 || int64_t(w) * h * 3 * 2 > kMaxImageBytes) {
        message = Format("%s: Out of memory in %s\n", path, "ImageHeader()");
        return nullptr;
    }
    ImageHeader* img = ImageData(rgb, w, h, decoder.ColourFilter());
    if (!img)
        message = Format("%s: Out of memory in %s\n", path, "ImageData()");
    return img;
}

}  // namespace

// "/data/raw/a.cr2" gives "/data/raw/.badpixels"; "a.cr2" gives ".badpixels".
std::string BadPixelListPath(const std::string& rawPath)
{
    const size_t slash = rawPath.rfind('/');
    return (slash == std::string::npos ? std::string() : rawPath.substr(0, slash + 1)) + ".badpixels";
}

// A std::bad_alloc from any step becomes the out-of-memory message; other exceptions pass through.
// Every null result shows its message once.
ImageHeader* LoadRAW(const std::string& path, RawDecoder& decoder)
{
    std::string message;
    ImageHeader* img = nullptr;
    try {
        img = Decode(path, decoder, message);
    } catch (const std::bad_alloc&) {
        message = Format("%s: Out of memory in %s\n", path, "ImageData()");
    }
    if (!img)
        ShowUserMessage("", message);
    return img;
}

// The decoder lives only for this call; the returned image holds its own copy of the pixels.
ImageHeader* LoadRAW(const std::string& path, const ReaderOptions& options)
{
    std::unique_ptr<LibRawDecoder> decoder;
    try {
        decoder = std::make_unique<LibRawDecoder>(options.rawCameraColour);
    } catch (const std::bad_alloc&) {
        ShowUserMessage("", Format("%s: Out of memory in %s\n", path, "Image Memory"));
        return nullptr;
    }
    return LoadRAW(path, *decoder);
}

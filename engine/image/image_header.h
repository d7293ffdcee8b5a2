// The image record of the whole system: a header laid out like the classic planar image header,
// unsigned 16-bit samples (32-bit float only for the smoothing filter's intermediate image),
// one plane (grey) or three planes (R, G, B) stored one after another, rows padded to `align` bytes.
#pragma once

#include <cstdint>

struct ImageRoi {
    int32_t coi;      // 0 = all planes, k >= 1 = plane k alone
    int32_t xOffset;
    int32_t yOffset;
    int32_t width;
    int32_t height;
};

struct ImageHeader {
    int32_t nSize;
    int32_t ID;
    int32_t nChannels;
    int32_t alphaChannel;
    int32_t depth;          // 16 = unsigned 16-bit, 32 = 32-bit float
    char colorModel[4];     // "GRAY" (no terminator) or "RGB"
    char channelSeq[4];
    int32_t dataOrder;      // 1 = planar
    int32_t origin;         // 0 = row 0 is the top row
    int32_t align;          // 8
    int32_t width;
    int32_t height;
    ImageRoi* roi;
    void* maskROI;
    void* imageId;
    void* tileInfo;
    int32_t imageSize;      // bytes of sample data of all planes
    char* imageData;        // first sample of plane 0, aligned
    int32_t widthStep;      // bytes per row
    int32_t BorderMode[4];
    int32_t BorderConst[4];
    char* imageDataOrigin;  // start of the allocated block
};

constexpr int kDepth16U = 16;
constexpr int kDepth32F = 32;

// Bytes per sample derived from depth: 2 for 16-bit images, 4 for float images.
inline int BytesPerSample(const ImageHeader* img) { return (img->depth >> 3) & 0x0FFFFFFF; }

// Row y of plane c, as 16-bit samples.
inline uint16_t* Row16(ImageHeader* img, int y, int c = 0)
{
    return reinterpret_cast<uint16_t*>(img->imageData + (int64_t(c) * img->height + y) * img->widthStep);
}
inline const uint16_t* Row16(const ImageHeader* img, int y, int c = 0)
{
    return reinterpret_cast<const uint16_t*>(img->imageData + (int64_t(c) * img->height + y) * img->widthStep);
}
inline float* RowF(ImageHeader* img, int y, int c = 0)
{
    return reinterpret_cast<float*>(img->imageData + (int64_t(c) * img->height + y) * img->widthStep);
}
inline const float* RowF(const ImageHeader* img, int y, int c = 0)
{
    return reinterpret_cast<const float*>(img->imageData + (int64_t(c) * img->height + y) * img->widthStep);
}

// Largest sample-data block the record can describe (imageSize is a signed 32-bit field).
constexpr int64_t kMaxImageBytes = INT32_MAX - 64;

// Creates a header without data. Sizes are computed in 64 bits; a header whose width or height is
// below 1, or whose data would not fit the record, gets widthStep and imageSize 0 and can never be
// allocated, so every caller's "no data" path handles it.
ImageHeader* CreateImageHeader(int nChannels, int alphaChannel, int depth, const char* colorModel,
                               const char* channelSeq, int dataOrder, int origin, int align, int width,
                               int height, ImageRoi* roi, void* maskROI, void* imageId, void* tileInfo);

// Obtains the data block; on failure imageData stays null. doFill != 0 fills with value.
void AllocateImage(ImageHeader* img, int doFill, uint16_t value);
void AllocateImageFP(ImageHeader* img, int doFill, float value);

// Accepted for the callers' sake; changes nothing.
void SetImageBorderMode(ImageHeader* img, int mode, int sides, int value);

void FreeImageAll(ImageHeader* img);
// Mode 2: data block only; mode 1: header only; any other mode: everything. Null is accepted.
void ReleaseImage(ImageHeader* img, int mode = 31);

ImageRoi* CreateImageRoi(int coi, int xOffset, int yOffset, int width, int height);
ImageRoi* SetImageRoi(ImageRoi* roi, int coi, int xOffset, int yOffset, int width, int height);

void FillImage(ImageHeader* img, uint16_t value);
void PutImagePixel(ImageHeader* img, int x, int y, const uint16_t values[]);
void GetImagePixel(const ImageHeader* img, int x, int y, uint16_t values[]);

// New images with the source's header values (never its ROI); null when the data cannot be obtained.
ImageHeader* CloneImage(const ImageHeader* img);
ImageHeader* CreateImageLike(const ImageHeader* img);

// Convenience: a complete planar 16-bit image as every reader makes it ("GRAY" for one plane,
// "RGB" for three), or null when it cannot be allocated.
ImageHeader* NewImage16(int width, int height, int nChannels = 1, bool clear = true);

#include <memory>

// Owns an image at a boundary where the system hands one out.
struct ImageDeleter {
    void operator()(ImageHeader* img) const { FreeImageAll(img); }
};
using ImagePtr = std::unique_ptr<ImageHeader, ImageDeleter>;

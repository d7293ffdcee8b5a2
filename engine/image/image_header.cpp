/*
 * Allocates, copies, fills and frees image records and their pixel blocks. CreateImageHeader only
 * works out the row step and block size. AllocateImage, AllocateImageFP or CopyHeaderShape then
 * mallocs the block with spare bytes so that imageData can be aligned, keeping the raw pointer in
 * imageDataOrigin for freeing. FreeImageAll releases the block, the header and its ImageRoi.
 */
#include "engine/image/image_header.h"

#include <cstdlib>
#include <algorithm>
#include <cstring>

namespace {

// Rounds n up to a multiple of align for n >= 1: RoundUp(20, 8) = 24.
int64_t RoundUp(int64_t n, int64_t align) { return ((n - 1) / align + 1) * align; }

// Writes value into every 16-bit cell of `bytes` bytes: 32-bit words holding the value twice,
// with single 16-bit stores where the cells do not fill a whole aligned word.
void Fill16(char* data, int64_t bytes, uint16_t value)
{
    int64_t cells = bytes / 2;
    uint16_t* s = reinterpret_cast<uint16_t*>(data);
    if (cells > 0 && reinterpret_cast<uintptr_t>(s) % 4 != 0) {  // a row segment may start mid-word
        *s++ = value;
        --cells;
    }
    // 0x1234 x 65537 = 0x12341234, the value in both halves of a word.
    const uint32_t twice = uint32_t(value) * 65537u;
    const int64_t words = cells / 2;
    uint32_t* w = reinterpret_cast<uint32_t*>(s);
    for (int64_t i = 0; i < words; ++i)
        w[i] = twice;
    if (cells & 1)
        s[cells - 1] = value;
}

bool AllocateBlock(ImageHeader* img)
{
    img->imageData = nullptr;
    img->imageDataOrigin = nullptr;
    // A header without a usable size, including one whose size exceeded the limit in
    // CreateImageHeader, gets no block and keeps null pointers.
    if (img->width < 1 || img->height < 1 || img->imageSize <= 0 || img->align < 1)
        return false;
    // The extra align bytes let the start move up to the next multiple of align; a block 4 bytes
    // past a multiple of 8 gives imageData 4 bytes in.
    char* block = static_cast<char*>(std::malloc(size_t(img->imageSize) + size_t(img->align)));
    if (!block)
        return false;
    img->imageDataOrigin = block;
    uintptr_t p = reinterpret_cast<uintptr_t>(block);
    uintptr_t a = uintptr_t(img->align);
    img->imageData = block + (a - p % a) % a;
    return true;
}

ImageHeader* CopyHeaderShape(const ImageHeader* img)
{
    if (!img)
        return nullptr;
    auto* copy = static_cast<ImageHeader*>(std::malloc(sizeof(ImageHeader)));
    if (!copy)
        return nullptr;
    *copy = *img;
    // The copy gets its own block and no roi, since FreeImageAll deletes the roi and freeing both
    // records would delete it twice.
    copy->roi = nullptr;
    copy->imageData = nullptr;
    copy->imageDataOrigin = nullptr;
    if (!AllocateBlock(copy)) {
        std::free(copy);
        return nullptr;
    }
    return copy;
}

}  // namespace

ImageHeader* CreateImageHeader(int nChannels, int alphaChannel, int depth, const char* colorModel,
                               const char* channelSeq, int dataOrder, int origin, int align, int width,
                               int height, ImageRoi* roi, void* maskROI, void* imageId, void* tileInfo)
{
    auto* img = static_cast<ImageHeader*>(std::calloc(1, sizeof(ImageHeader)));
    if (!img)
        return nullptr;
    img->nSize = int32_t(sizeof(ImageHeader));
    img->ID = 1;
    img->nChannels = nChannels;
    img->alphaChannel = alphaChannel;
    img->depth = depth;
    if (colorModel)
        std::memcpy(img->colorModel, colorModel, strnlen(colorModel, 4));
    if (channelSeq)
        std::memcpy(img->channelSeq, channelSeq, strnlen(channelSeq, 4));
    img->dataOrder = dataOrder;
    img->origin = origin;
    img->align = align;
    img->width = width;
    img->height = height;
    img->roi = roi;
    img->maskROI = maskROI;
    img->imageId = imageId;
    img->tileInfo = tileInfo;

    // Bytes per sample from depth: a depth of 16 gives 2.
    const int64_t bps = (depth >> 3) & 0x0FFFFFFF;
    if (width >= 1 && height >= 1 && align >= 1 && nChannels >= 1 && bps >= 1) {
        int64_t step, size;
        // Data order 1 stores whole planes one after another, each row padded alone; otherwise
        // samples share one padded row. For width 10, 2 bytes, align 8, 3 planes and height 5,
        // planar gives step 24 and size 360, interleaved step 64 and size 320.
        if (dataOrder == 1) {
            step = RoundUp(bps * width, align);
            size = step * nChannels * int64_t(height);
        } else {
            step = RoundUp(bps * nChannels * width, align);
            size = step * int64_t(height);
        }
        // A block over kMaxImageBytes leaves widthStep and imageSize at 0, which AllocateBlock
        // refuses.
        if (size <= kMaxImageBytes) {
            img->widthStep = int32_t(step);
            img->imageSize = int32_t(size);
        }
    }
    return img;
}

void AllocateImage(ImageHeader* img, int doFill, uint16_t value)
{
    if (!img || !AllocateBlock(img))
        return;
    if (doFill) {
        // Zero is cleared with memset; any other value goes through Fill16, padding included.
        if (value == 0)
            std::memset(img->imageData, 0, size_t(img->imageSize));
        else
            Fill16(img->imageData, img->imageSize, value);
    }
}

void AllocateImageFP(ImageHeader* img, int doFill, float value)
{
    if (!img || !AllocateBlock(img))
        return;
    if (doFill) {
        if (value == 0.0f) {
            std::memset(img->imageData, 0, size_t(img->imageSize));
        } else {
            float* f = reinterpret_cast<float*>(img->imageData);
            int64_t n = img->imageSize / 4;
            for (int64_t i = 0; i < n; ++i)
                f[i] = value;
        }
    }
}

void SetImageBorderMode(ImageHeader*, int, int, int) {}

void FreeImageAll(ImageHeader* img)
{
    if (!img)
        return;
    std::free(img->imageDataOrigin);
    delete img->roi;
    std::free(img);
}

void ReleaseImage(ImageHeader* img, int mode)
{
    if (!img)
        return;
    // Mode 2 frees only the pixel block and mode 1 only the header record; any other mode frees
    // both, along with the roi.
    if (mode == 2) {
        std::free(img->imageDataOrigin);
    } else if (mode == 1) {
        std::free(img);
    } else {
        FreeImageAll(img);
    }
}

ImageRoi* CreateImageRoi(int coi, int xOffset, int yOffset, int width, int height)
{
    return new ImageRoi{coi, xOffset, yOffset, width, height};
}

ImageRoi* SetImageRoi(ImageRoi* roi, int coi, int xOffset, int yOffset, int width, int height)
{
    *roi = ImageRoi{coi, xOffset, yOffset, width, height};
    return roi;
}

void FillImage(ImageHeader* img, uint16_t value)
{
    if (!img || !img->imageData)
        return;
    const ImageRoi* roi = img->roi;
    if (!roi) {
        Fill16(img->imageData, img->imageSize, value);
        return;
    }
    // The roi is clipped to the image: an xOffset of -3 and a width of 10 on a 5-wide image fill
    // columns 0 to 4.
    const int64_t x0 = roi->xOffset > 0 ? roi->xOffset : 0;
    const int64_t x1 = std::min<int64_t>(int64_t(roi->xOffset) + roi->width, img->width);
    const int64_t y0 = roi->yOffset > 0 ? roi->yOffset : 0;
    const int64_t y1 = std::min<int64_t>(int64_t(roi->yOffset) + roi->height, img->height);
    if (x0 >= x1 || y0 >= y1)
        return;
    int c0 = 0, c1 = img->nChannels;
    // A coi of 1 or more fills only plane coi, or nothing when that plane does not exist;
    // otherwise every plane is filled.
    if (roi->coi >= 1) {
        if (roi->coi >= img->nChannels)
            return;
        c0 = roi->coi;
        c1 = roi->coi + 1;
    }
    for (int c = c0; c < c1; ++c)
        for (int64_t y = y0; y < y1; ++y) {
            char* row = reinterpret_cast<char*>(Row16(img, int(y), c) + x0);
            Fill16(row, (x1 - x0) * 2, value);
        }
}

void PutImagePixel(ImageHeader* img, int x, int y, const uint16_t values[])
{
    // values must hold one entry per plane; out-of-range coordinates change nothing.
    if (!img || !img->imageData || x < 0 || y < 0 || x >= img->width || y >= img->height)
        return;
    for (int c = 0; c < img->nChannels; ++c)
        Row16(img, y, c)[x] = values[c];
}

void GetImagePixel(const ImageHeader* img, int x, int y, uint16_t values[])
{
    if (!img || !img->imageData || x < 0 || y < 0 || x >= img->width || y >= img->height)
        return;
    for (int c = 0; c < img->nChannels; ++c)
        values[c] = Row16(img, y, c)[x];
}

ImageHeader* CloneImage(const ImageHeader* img)
{
    ImageHeader* copy = CopyHeaderShape(img);
    if (copy)
        std::memcpy(copy->imageData, img->imageData, size_t(img->imageSize));
    return copy;
}

ImageHeader* CreateImageLike(const ImageHeader* img) { return CopyHeaderShape(img); }

// Planar and 8-byte-aligned. clear zero-fills the pixels; otherwise they are left as malloc gave
// them. A failed allocation frees the header and gives null.
ImageHeader* NewImage16(int width, int height, int nChannels, bool clear)
{
    const char* model = nChannels == 3 ? "RGB" : "GRAY";
    ImageHeader* img = CreateImageHeader(nChannels, 0, kDepth16U, model, model, 1, 0, 8, width, height,
                                         nullptr, nullptr, nullptr, nullptr);
    if (!img)
        return nullptr;
    AllocateImage(img, clear ? 1 : 0, 0);
    if (!img->imageData) {
        FreeImageAll(img);
        return nullptr;
    }
    return img;
}

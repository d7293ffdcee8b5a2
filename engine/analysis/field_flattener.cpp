// The field flattener: a Zernike fit of how star images grow across the field, made from a
// collection's stars, and the remap that corrects images with it (field_flattener.h).
#include "engine/analysis/field_flattener.h"

#include "engine/analysis/star_coll.h"
#include "engine/analysis/zernike_terms.h"
#include "engine/image/interpolation.h"
#include "engine/image/parallel_rows.h"
#include "engine/image/saturating_cast.h"
#include "engine/measure/engine_hooks.h"

#include <algorithm>
#include <cmath>
#include <memory>

// Single-threaded remap: for each output pixel, every plane from first to first + planes - 1 is
// sampled from the source at the position ForEachFlattenerSource gives. The row callback advances
// the progress.
void FlattenerRemapPlain(const StarColl& coll, const ImageHeader* image, ImageHeader* out, int first, int planes,
                         double power, const int* mask, ProgressControl* progress)
{
    const int w = image->width, h = image->height;
    if (progress)
        progress->SetRange(0, h);
    ForEachFlattenerSource(
        coll, w, h, power, mask,
        [&](int y) {
            if (progress)
                progress->SetPos(y);
        },
        [&](int x, int y, double srcX, double srcY) {
            // Adding 0.5 before truncation rounds the sample; for example, 1234.6 + 0.5 = 1235.1
            // gives 1235.
            for (int p = first; p < first + planes; ++p)
                Row16(out, y, p)[x] = TruncToSample(SampleImage(image, srcX, srcY, p) + 0.5);
        });
}

// Parallel remap over bands of rows, using source positions from FlattenerSourceRows that are
// built once for the whole pass. The progress range is set even when there is nothing to do.
void FlattenerRemap(const StarColl& coll, const ImageHeader* image, ImageHeader* out, int first, int planes,
                    double power, const int* mask, ProgressControl* progress)
{
    const int w = image->width, h = image->height;
    if (progress)
        progress->SetRange(0, h);
    if (planes < 1 || h < 1)
        return;
    ImagePtr copy;
    // When out shares the pixel buffer with image, writing would overwrite source pixels that are
    // still to be sampled, so the source is cloned first. If the clone fails, out is left
    // untouched.
    if (out->imageData == image->imageData) {
        copy.reset(CloneImage(image));
        if (!copy)
            return;
        image = copy.get();
    }
    // Both objects are built once before the bands start and are only read by every thread.
    const KernelSampler sampler;  // the kernel selection, read once for the pass
    const FlattenerSourceRows sources(coll, w, h, power, mask);
    ForRowBands(0, h, RowWorkerCount(), [&](int band, int64_t y0, int64_t y1) {
        // Up to four planes at a time, their samples and output rows on this thread's own stack.
        constexpr int kChunk = 4;
        double v[kChunk];
        uint16_t* outRow[kChunk];
        for (int64_t yy = y0; yy < y1; ++yy) {
            const int y = int(yy);
            // Band 0 runs on the calling thread: its share of rows, scaled, is the progress.
            if (band == 0 && progress)
                progress->SetPos(int((yy - y0) * h / (y1 - y0)));
            // Planes are taken in chunks of at most four: three planes starting at 0 form one
            // chunk with n = 3, and six planes form chunks of 4 and 2.
            for (int p0 = first; p0 < first + planes; p0 += kChunk) {
                const int n = std::min(kChunk, first + planes - p0);
                for (int p = 0; p < n; ++p)
                    outRow[p] = Row16(out, y, p0 + p);
                sources.Row(y, [&](int x, double srcX, double srcY) {
                    sampler.SamplePlanes(image, srcX, srcY, p0, n, v);
                    for (int p = 0; p < n; ++p)
                        outRow[p][x] = TruncToSample(v[p] + 0.5);
                });
            }
        }
    });
    // Band 0's scaled position stops short of h - 1 (rows 0..99 with h = 400 end at 99 × 400 / 100
    // = 396), so the end is set here.
    if (progress)
        progress->SetPos(h - 1);
}

namespace {

void Remap(StarColl& coll, const ImageHeader* image, ImageHeader* out, int first, int planes, double power,
           const int* mask, ProgressControl* progress)
{
    // The scale depends on centreX and centreY, which Prepare may have just set through Recentre.
    coll.pupilScale = FlattenerRadiusScale(image->width, image->height, coll.centreX, coll.centreY);
    FlattenerRemap(coll, image, out, first, planes, power, mask, progress);
}

// Only 16-bit images that have pixel data are read or written by the remap.
bool Usable16(const ImageHeader* image) { return image && image->imageData && image->depth == kDepth16U; }

// Steps common to making and applying: the model, its copy in flattenerCoeffs and, with fit, the
// flattener's own fit. False when no model can be had; the collection is then unchanged.
bool Prepare(StarColl& coll, const ImageHeader* image, const double* coeffs, bool fit, int* mask,
             ProgressControl* progress, bool invert)
{
    std::unique_ptr<double[]> computed;
    const double* c = coeffs;
    // A collection counts as holding stars only when every star array is present.
    const bool holdsStars = coll.offsetX && coll.offsetY && coll.starFwhm && coll.radiusCubed && coll.stars;
    const bool otherSize = image && (image->width != coll.width || image->height != coll.height);
    // The model is refitted from the stars when no coefficients are given or the image size
    // differs from the collection's. Otherwise the given coefficients are used as they are.
    // Without stars and without coefficients, c stays null.
    if (holdsStars && (!coeffs || otherSize)) {
        computed.reset(coll.ComputeMatrix(nullptr));
        c = computed.get();
    }
    if (!c)
        return false;
    double model[6];
    std::copy(c, c + 6, model);
    // The centre is placed when it is still (0, 0) or the image size has changed.
    if (holdsStars && ((coll.centreX == 0 && coll.centreY == 0) || otherSize))
        coll.Recentre(image, model);
    std::copy(model, model + 6, coll.flattenerCoeffs);
    if (fit) {
        coll.termCount = kFlattenerTerms;
        int cx = 0, cy = 0;
        // The returned array is freed at once; only the fit's effect on the collection is kept,
        // and cx, cy are discarded.
        delete[] coll.FitZernikeProgress(model, &cx, &cy, mask, progress, invert);
    }
    return true;
}

}  // namespace

ImageHeader* StarColl::Flatten(const ImageHeader* image, const double* coeffs, double power, bool fit,
                               ImageHeader* out, int plane, int* mask, ProgressControl* progress, bool invert,
                               bool* made)
{
    if (made)
        *made = false;
    int allTerms[kZernikeTerms];
    // A null mask enables every Zernike term; the local array lives for the whole call.
    if (!mask) {
        std::fill(std::begin(allTerms), std::end(allTerms), 1);
        mask = allTerms;
    }
    if (!Prepare(*this, image, coeffs, fit, mask, progress, invert))
        return nullptr;
    // made reports that a model was prepared, even when no remap follows.
    if (made)
        *made = true;
    // With an unusable image or a plane out of range, the prepared model is kept and out is
    // returned unchanged, possibly null.
    if (!Usable16(image) || plane < 0 || plane >= image->nChannels)
        return out;

    ImagePtr created;
    if (!out) {
        created.reset(CreateImageLike(image));
        if (!created)
            return nullptr;
        // A new output is zero-filled, so every plane except the remapped one is 0.
        FillImage(created.get(), 0);
        out = created.get();
    }
    // On a mismatched output, an image created here is freed by ImagePtr and null is returned; a
    // caller's out is returned untouched.
    if (!Usable16(out) || out->width != image->width || out->height != image->height || plane >= out->nChannels)
        return created ? nullptr : out;
    Remap(*this, image, out, plane, 1, power, mask, progress);
    // Ownership of an image created here passes to the caller.
    created.release();
    return out;
}

ImageHeader* StarColl::ApplyFlattener(const ImageHeader* image, const double coeffs[6], double power, bool fit,
                                      int* mask, ProgressControl* progress)
{
    if (!Usable16(image))
        return nullptr;
    // A single-plane image is handled by Flatten with plane 0 and a newly created output.
    if (image->nChannels == 1)
        return Flatten(image, coeffs, power, fit, nullptr, 0, mask, progress, false);

    int allTerms[kZernikeTerms];
    if (!mask) {
        std::fill(std::begin(allTerms), std::end(allTerms), 1);
        mask = allTerms;
    }
    if (!Prepare(*this, image, coeffs, fit, mask, progress, false))
        return nullptr;
    ImagePtr out(CreateImageLike(image));
    if (!out)
        return nullptr;
    // Planes beyond the third are never remapped and stay 0.
    FillImage(out.get(), 0);
    // Planes 0, 1 and 2 (those the image has), each read from the same source positions.
    Remap(*this, image, out.get(), 0, std::min(image->nChannels, 3), power, mask, progress);
    return out.release();
}

#include "analysis/realtime_step.h"

#include "engine/files/image_loading.h"
#include "engine/files/image_meta.h"
#include "engine/image/c_number.h"
#include "engine/image/image_operations.h"
#include "engine/sources/camera_sources.h"
#include "engine/sources/exclusive_open.h"
#include "engine/sources/folder_sources.h"
#include "platform/automation/core/camera_software_ids.h"
#include "platform/automation/core/dispatch.h"

#include <algorithm>

std::unique_ptr<StarColl> g_RealTimeStarColl;

namespace {

ImageHeader* FetchMaxIm(DispatchDriver* camera, double* scale, double* gain)
{
    if (!camera || !*camera)
        return nullptr;
    try {
        const Variant document = camera->GetProperty(maxim::camera::kDocument, VT_DISPATCH);
        QrvxDispatch* object = document.DispatchValue();
        if (!object)
            return nullptr;
        object->vtbl->AddRef(object);
        DispatchDriver driver(object, true);
        return GetMaxImImage(driver, scale, gain);
    } catch (...) {
        return nullptr;  // the camera software failed or went away: no image
    }
}

}  // namespace

RealTimeImage RealTimeStep::Fetch(int cameraSoftware, WParam event, DispatchDriver* maximCamera,
                                  const std::string& folder, MonitorFolder* monitor, bool autoDelete)
{
    RealTimeImage fetched;
    if (cameraSoftware == kCameraCcdSoft) {
        fetched.image.reset(GetCcdSoftImage(&fetched.scale, &fetched.gain));
        return fetched;
    }
    if (cameraSoftware == kCameraMaxIm) {
        fetched.image.reset(FetchMaxIm(maximCamera, &fetched.scale, &fetched.gain));
        return fetched;
    }
    if (event != kFolderEvent)
        return fetched;
    // With auto delete, the folder changes through the program's own deletions as well: only a
    // file that is new since monitoring began is read (and later deleted).
    std::string checkedPath;
    FileStamp checkedStamp;
    if (autoDelete && (!monitor || !monitor->NewestIsNew(folder, &checkedPath, &checkedStamp)))
        return fetched;
    if (autoDelete) {
        // The version that counts is the one the writer leaves: a file still being written when its
        // first event came is stamped once the writer has finished, so it is measured (and deleted)
        // once, not kept and measured again on a later event.
        if (!WaitForExclusiveOpen(checkedPath))
            return fetched;
        checkedStamp = StampOf(checkedPath);
        if (!monitor->IsNewFile(checkedPath, checkedStamp))
            return fetched;
    }
    ImageMeta meta;
    fetched.image.reset(FindNewestImage(folder, &fetched.scale, &meta, &fetched.path));
    if (!fetched.image)
        return fetched;
    fetched.stamp = StampOf(fetched.path);
    if (autoDelete) {
        if (!monitor->IsNewFile(fetched.path, fetched.stamp)) {
            fetched.image.reset();  // another file than the one checked turned out newest
            return fetched;
        }
        // A file that changed while it was read is measured but not deleted: what it holds now
        // has not been read.
        if (fetched.path != checkedPath || !(fetched.stamp == checkedStamp))
            fetched.stamp = FileStamp();
    }
    if (monitor)
        monitor->MarkTaken(fetched.path, fetched.stamp);
    return fetched;
}

RealTimeOutcome RealTimeStep::Process(RealTimeImage& fetched, const RealTimeSettings& settings, int& averagingIndex)
{
    RealTimeOutcome out;
    if (!fetched.image)
        return out;  // no image: the event is dropped and the cycle stays where it is
    const int total = std::max(settings.imagesToAverage, 1);
    if (averagingIndex < 0)
        averagingIndex = 0;
    // The cycle's collection exists before its first image is worked on, so that an image that
    // fails cannot leave the previous cycle's stars in the new cycle.
    if (averagingIndex == 0 || !g_RealTimeStarColl)
        g_RealTimeStarColl = std::make_unique<StarColl>();
    StarColl* coll = g_RealTimeStarColl.get();

    ImagePtr image = std::move(fetched.image);
    ImagePtr dark;
    double scale = fetched.scale;
    try {
        if (settings.reduction && !settings.darkFramePath.empty()) {
            double darkScale = -1.0;
            dark.reset(LoadImageFile(settings.darkFramePath, &darkScale));
            if (dark && dark->width == image->width && dark->height == image->height)
                SubtractImage(image.get(), dark.get(), image.get());
        }
        if (settings.sensorType.find("Bayer") != std::string::npos) {
            if (ImagePtr binned{DeBayer(image.get())})
                image = std::move(binned);
        }
        coll->snThreshold = settings.snThreshold;
        coll->AddImage(image.get(), nullptr);
        // The map is drawn over the image itself once its stars are taken (the search does not
        // change it), so that the image, a copy of it and the search's smoothed copy never exist
        // at once. An image with a region of interest is copied, as the copy drops the region.
        if (image->roi)
            out.mapImage.reset(CloneImage(image.get()));
        else
            out.mapImage = std::move(image);
        if (settings.inArcsecs) {
            if (settings.acceptDefaultScale)
                settings.acceptDefaultScale();
            if (scale < 0.1 && settings.getDefaultScale)
                settings.getDefaultScale(scale);
            out.update.scale = scale;
        } else {
            out.update.scale = 0;
        }
        image.reset();
        out.measured = true;
    } catch (...) {
        // The image takes no part in the fit; the cycle goes on.
    }
    out.update.inArcsecs = settings.inArcsecs;

    if (averagingIndex + 1 < total) {
        out.progress = true;
        out.update.image = nullptr;
        out.update.imagesDone = averagingIndex + 1;
        out.update.imagesTotal = total;
    } else if (out.measured && coll->starCount > 0 && out.mapImage) {
        const int coverage = coll->ValidateStars(out.mapImage.get(), 1);
        if (coverage == 0)
            out.messages.push_back("Image does not contain enough stars for a good fit");
        else if (coverage == -1)
            out.messages.push_back("Stars are not spread out enough for a good fit");
        double fitError = 0;
        std::unique_ptr<double[]> coeffs(coll->ComputeMatrix(&fitError));
        if (coeffs) {
            if (fitError > 1.0)
                out.messages.push_back(
                    CFormat("Image does not contain enough stars (or they are not spread out enough) for a good "
                            "fit\r\nFit Error=%2.2lfpx",
                            fitError));
            coll->DrawMap(out.mapImage.get(), coeffs.get(), 0);
            RealTimeUpdate& u = out.update;
            u.image = out.mapImage.get();
            std::copy(coeffs.get(), coeffs.get() + 6, u.coeffs);
            u.fitError = fitError;
            u.imagesTotal = total;
            u.maxFwhm = coll->maxFwhm;
            u.minFwhm = coll->minFwhm;
            u.centreX = coll->centreX;
            u.centreY = coll->centreY;
            u.starCount = coll->starCount;
            out.map = true;
        }
    }

    ++averagingIndex;
    if (averagingIndex >= total)
        averagingIndex = 0;
    return out;
}

/*
 * Prepares a loaded list image for viewing: subtracts a dark frame of the same size, then, for a
 * Bayer sensor, replaces the image with its debayered copy unless that returns null; step records
 * the stage reached.
 */
#include "analysis/list_image.h"

#include "analysis/app_context.h"
#include "engine/image/image_operations.h"

#include <string>

void ReduceListImage(ImagePtr& image, const ImageHeader* dark, const char*& step)
{
    if (dark && dark->width == image->width && dark->height == image->height)
        SubtractImage(image.get(), dark, image.get());
    step = "DeBayer";
    if (TheAppContext().sensorType.find("Bayer") != std::string::npos) {
        if (ImagePtr binned{DeBayer(image.get())})
            image = std::move(binned);
    }
}

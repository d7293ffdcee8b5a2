// A list image made ready for the view and map commands, as measuring makes it ready.
#pragma once

#include "engine/image/image_header.h"

// A list image reduced as measuring reduces it: the dark frame subtracted when it has the image's
// size, then binned 2 x 2 when the sensor type names a Bayer sensor. `step` names the stage reached.
void ReduceListImage(ImagePtr& image, const ImageHeader* dark, const char*& step);

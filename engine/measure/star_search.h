// One star search (extractStars) handed from one caller to the next, so that an image is searched
// once: the measuring run searches each image in MeasureImage, and StarColl::AddImage would search
// the same image again with the same inputs. The search keeps those inputs with its result; a
// taker uses the result only when every input matches, and otherwise searches itself.
//
// The image is recognised by its address and size: whoever holds the search must not change the
// image's samples, or free it, before handing the search on (the measuring run does neither).
#pragma once

#include "engine/image/image_header.h"
#include "engine/image/rect.h"
#include "engine/measure/image_analyzer.h"

#include <vector>

struct StarSearch {
    // The inputs.
    const ImageHeader* image = nullptr;  // the image given (a colour image's grey copy was searched)
    int width = 0, height = 0;
    Rect area{};
    int wanted = 0;
    int maxWidth = 0;
    bool refill = false;
    float snThreshold = 0;
    int kernel = -1;  // the interpolation kernel in use
    // The result: extractStars' return value and the list it returned, before any filter.
    bool found = false;
    std::vector<StarRecord> stars;

    // True when a search of image with these inputs, under the current kernel, would give this
    // result.
    bool Matches(const ImageHeader* img, const Rect& searchArea, int searchWanted, int searchMaxWidth,
                 bool searchRefill, float searchThreshold) const;
};

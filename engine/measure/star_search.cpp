/*
 * A stored search stands in for a new one only when the image address and size, the area, every
 * search setting and the current interpolation kernel all equal what was recorded; a null image
 * never matches.
 */
#include "engine/measure/star_search.h"

#include "engine/image/interpolation.h"

bool StarSearch::Matches(const ImageHeader* img, const Rect& searchArea, int searchWanted, int searchMaxWidth,
                         bool searchRefill, float searchThreshold) const
{
    return img && image == img && width == img->width && height == img->height && area.left == searchArea.left &&
           area.top == searchArea.top && area.right == searchArea.right && area.bottom == searchArea.bottom &&
           wanted == searchWanted && maxWidth == searchMaxWidth && refill == searchRefill &&
           snThreshold == searchThreshold && kernel == GetInterpolationKernel();
}

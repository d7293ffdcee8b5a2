// Contour maps of flat frames: iso-level lines of an image's first plane, drawn into a copy of the
// image with percentage labels where the lines cross the image diagonals.
#pragma once

#include "engine/image/image_header.h"

// A new image (owned by the caller): a copy of image with the contours of the levels
// start + k x step, k = 0 .. levels - 1, drawn full scale into plane 0 (0 in the other planes).
// Each cell of four neighbouring pixels is split into four triangles about its centre and each
// triangle that a level crosses gets one straight segment (the CONREC method); the corner values
// are read from image. Levels are labelled "n%" in red, n = topLevel - k + 1, at most twice each,
// near the main diagonal (odd levels in the lower-right quarter, even ones in the upper-left) and
// the other diagonal (even levels upper-right, odd ones lower-left), and never within 10 pixels of
// the left or top edge or 50 of the right or bottom edge.
// topLevel (when given) receives the highest level index for which a segment was drawn, 0 when
// none. Fewer than one level or an image smaller than 2 x 2 gives a plain copy. Null for a null
// image or when the copy cannot be made.
ImageHeader* DrawContours(const ImageHeader* image, double start, double step, int levels, int* topLevel);

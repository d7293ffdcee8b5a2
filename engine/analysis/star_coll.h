// StarColl: the measured stars of one image, or of several images of the same size, with the
// six-term field-curvature and tilt model fitted to their FWHM values (see curvature_model.h), the
// curvature map and star marks drawn from them, and the fields of the optical analysis that works
// on the same collection (wavefront, point-spread function, field flattener). Once its stars are
// freed, a collection serves as a field flattener.
//
// A caller creates one collection per run and deletes it. Operations report through their results
// (and lastError for AddImage); an exception inside an operation is reported through the engine's
// critical-error message (engine/image/user_messages.h) and the operation returns its failure value.
// User-interface thread only; no locks.
//
// Files: star_coll.cpp (collection, AddImage, AddStars, ValidateStars, FreeStars),
// curvature_model.cpp (ComputeMatrix, FindCentre, Recentre), curvature_map.cpp (DrawMap),
// star_marks.cpp (MarkStars).
#pragma once

#include "engine/files/image_prop.h"
#include "engine/image/image_header.h"
#include "engine/measure/image_analyzer.h"

#include <cstdint>
#include <memory>
#include <string>

class ProgressControl;

class StarColl {
public:
    StarColl();
    virtual ~StarColl();
    StarColl(const StarColl&) = delete;
    StarColl& operator=(const StarColl&) = delete;

    // Stars held (entry i of each array describes the same star). All five arrays are null or all
    // hold at least starCount entries.
    std::unique_ptr<double[]> offsetX;      // x - W/2 of each star
    std::unique_ptr<double[]> offsetY;      // y - H/2
    std::unique_ptr<double[]> starFwhm;     // FWHM in pixels
    std::unique_ptr<double[]> radiusCubed;  // (dx^2 + dy^2)^1.5
    std::unique_ptr<StarRecord[]> stars;    // the kept star records

    double centreX = 0, centreY = 0;        // model or pupil centre in chip pixels
    float snThreshold = 0;                  // detection threshold handed to the star detector
    int32_t starCount = 0;
    int32_t width = 0, height = 0;          // chip size; 0 until the first image
    double minFwhm = 1e99, maxFwhm = -1e99; // FWHM range of the kept stars
    double modelMin = 0, modelMax = 0;      // model range sampled by FindCentre
    std::string lastError;                  // last AddImage failure; empty after a success
    std::string flattenerName;              // flattener file, or "Generated Flattener"
    ImageProp imageProp;                    // copy of the source image's list record
    int32_t termCount = 20;                 // Zernike terms fitted
    double flattenerCoeffs[6] = {};         // curvature model the flattener was made from
    double zernike[41] = {};                // Zernike coefficients
    int32_t termFlags[41];                  // flattener term mask, 1 = term used (all 1)
    double pupilScale = 0;                  // reciprocal of the pupil radius in chip pixels
    double wavelength = 0;                  // nanometres
    double pixelSize = 0;                   // metres
    double strehl = 0, rmsError = 0, peakToValley = 0;
    double aperture = 0;                    // metres
    double focalLength = 0;                 // metres
    double auxLength = 0;                   // metres; kept, never computed with
    double power = 100;                     // flattener power in percent

    // Detects and measures the stars of image (a colour image through its grey copy), filters the
    // list and adds the stars. 1 when stars were found and added; -1 with lastError set ("Images
    // must have the same dimensions", "No stars found") and the collection unchanged.
    int AddImage(const ImageHeader* image, ProgressControl* progress);

    // Adds the records lying at least 3 px inside the image (whose size gives the centre and the
    // border). Returns the new starCount, or 0 after a reported failure (the collection unchanged).
    int AddStars(const ImageHeader* image, const StarRecord* records, int n);

    // 1: every cell of a 7 x 7 grid over the image holds at least k stars; 0: fewer than 98 k stars
    // in all; -1: enough stars, badly spread. Without an image the collection's size is used.
    int ValidateStars(const ImageHeader* image, unsigned k);

    // Fits the model to the stars: a new double[6] (free with delete[]) or null when there is no
    // usable fit (no stars, fewer than six, positions that do not determine all six terms,
    // non-finite result). rms, when given and the fit succeeds, receives the RMS residual in pixels.
    double* ComputeMatrix(double* rms);

    // Moves the integer centre (cx, cy) against the 1/v-weighted mean offset of the model samples
    // with lo < v < hi on a grid around it, and sets modelMin / modelMax. Without such a sample the
    // centre is left unchanged.
    void FindCentre(int width, int height, int* cx, int* cy, const double coeffs[6], double lo, double hi);

    // Samples the model's range (modelMin, modelMax) and places the model centre from the tilt
    // terms: centreX = c0 x 30000 + W/2, centreY = c1 x 30000 + H/2. Without an image the stored
    // size is used. Returns 0.0.
    double Recentre(const ImageHeader* image, const double coeffs[6]);

    // Releases the star arrays; the count, size, centre, fit and optical fields stay.
    void FreeStars();

    // mode 0 (and any mode other than 1 and 2): draws the curvature-model map into image (FWHM
    // limited to [minFwhm, maxFwhm], times 3276, in every plane) and returns it. Modes 1 and 2 are
    // the wavefront and point-spread renderings, not part of this build: null. Null image: null.
    ImageHeader* DrawMap(ImageHeader* image, const double coeffs[6], int mode);

    // Draws a full-scale circle of radius round(2 FWHM) around every star on plane 0 of image
    // (which has the size of the images the stars came from); circles not wholly inside are skipped.
    void MarkStars(ImageHeader* image);
};

// Encoding of the FWHM maps: model FWHM in pixels times this, truncated, limited to 0 .. 65535.
constexpr double kMapFwhmScale = 3276.0;

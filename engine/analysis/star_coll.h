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
// star_marks.cpp (MarkStars), zernike_wavefront.cpp (the Zernike fits, DrawWavefront; the basis
// is in zernike_terms.h), point_spread.cpp (DrawPSF), field_flattener.cpp (Flatten,
// ApplyFlattener), flattener_file.h (the *.cff record, SaveFlattener, LoadFlattener).
#pragma once

#include "engine/files/image_prop.h"
#include "engine/files/replaced_file.h"
#include "engine/image/image_header.h"
#include "engine/measure/image_analyzer.h"

#include <cstdint>
#include <memory>
#include <string>

class ProgressControl;
struct StarSearch;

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
    // Raised by a Zernike fit that cannot stand (fewer usable stars than terms, a system the star
    // positions do not determine, optical values or a best-focus FWHM not above 0): its
    // coefficients and `zernike` are then all 0. Cleared by a fit that stands.
    bool zernikeFitFailed = false;

    // Detects and measures the stars of image (a colour image through its grey copy), filters the
    // list and adds the stars. 1 when stars were found and added; -1 with lastError set ("Images
    // must have the same dimensions", "No stars found") and the collection unchanged.
    // search: a search of this image with the collection's inputs (the measuring run's, from
    // MeasureImage) whose result is taken instead of searching again; one that does not match
    // is ignored.
    int AddImage(const ImageHeader* image, ProgressControl* progress, const StarSearch* search = nullptr);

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
    // limited to [minFwhm, maxFwhm], times 3276, in every plane) and returns it. mode 1:
    // DrawWavefront(image, coeffs, all terms, fit first), returning image. mode 2:
    // DrawPSF(image, coeffs, all terms, fit first): a new 512 x 512 image; image is left as it
    // was and the caller owns both. Null image: null.
    ImageHeader* DrawMap(ImageHeader* image, const double coeffs[6], int mode);

    // --- Zernike wavefront -------------------------------------------------------------------
    // Pupil coordinates of a star at chip position (sx, sy): x = (sx - cx) k, y = (sy - cy) k with
    // (cx, cy) the pupil centre and k = pupilScale; only points with x^2 + y^2 <= 1 take part.

    // Fits termCount terms to the stars' FWHM excess over the model at its centre (found by
    // FindCentre), in units of wavelength over aperture, over a pupil of radius W/2. Returns a new
    // double[termCount] (free with delete[]); sets centreX, centreY (and *cx, *cy when given),
    // pupilScale, zernike, modelMin, modelMax and zernikeFitFailed.
    double* FitZernike(const double coeffs[6], int* cx, int* cy);

    // The flattener's fit: pupil radius to the farthest chip corner, stars with an aspect of 1 to
    // 300 % only, observations sqrt((f - 1) r2 / (3 - f)) with f = FWHM / c3; when the sign of the
    // piston term differs from invert, a second pass over the reversed pupil with observations
    // f - 1 replaces the fit. Progress over the stars of each pass. Sets the same fields as
    // FitZernike; a given mask has its Defocus entry cleared on return.
    double* FitZernikeProgress(const double coeffs[6], int* cx, int* cy, int* mask, ProgressControl* progress,
                               bool invert);

    // Renders |wavefront| x pixelSize / wavelength x 3276 into plane 0 of image inside the pupil
    // (samples outside keep their values), the pupil centre and scale taken from the chip to the
    // image size; with fitFirst, FitZernike runs first. Sets peakToValley, rmsError (in waves of
    // the fit) and strehl (Marechal); no size or no sample in the pupil gives 0, 0 and 1. A null
    // mask means all terms. Returns image.
    ImageHeader* DrawWavefront(ImageHeader* image, const double coeffs[6], const int* mask, bool fitFirst);

    // --- Point-spread function ----------------------------------------------------------------
    // A new 512 x 512 grey picture (owned by the caller; null without memory): the Airy pattern
    // of the optics combined through 2-D transforms with the pupil whose phase is the fitted
    // wavefront. With fitFirst, FitZernikeProgress(coeffs, mask, no progress, invert 0) runs first;
    // the image argument is not read. A null mask means all terms.
    ImageHeader* DrawPSF(const ImageHeader* image, const double coeffs[6], int* mask, bool fitFirst);

    // --- Field flattener ----------------------------------------------------------------------
    // With fit, makes the flattener from the stars: the model (coeffs, or ComputeMatrix when none
    // are given or image has another size) goes to flattenerCoeffs, termCount becomes 20 and
    // FitZernikeProgress fits it. With an image, then resamples plane `plane` of image into the
    // same plane of out (a new zero-filled image like image when out is null, owned by the
    // caller): each pixel is read from a point moved along the ray from the centre by
    // 1 + power x (the masked ray means of the first 20 terms). Returns out, or null without an
    // image. Without a model (no coefficients and no fit of the stars) nothing is made, the
    // collection is left as it was, null is returned and *made (when given) is false.
    ImageHeader* Flatten(const ImageHeader* image, const double* coeffs, double power, bool fit, ImageHeader* out,
                         int plane, int* mask, ProgressControl* progress, bool invert, bool* made = nullptr);

    // A new corrected image owned by the caller: a grey image through Flatten; the planes 0 to 2
    // of a colour image alike, each source position computed once for all planes. Invert 0.
    ImageHeader* ApplyFlattener(const ImageHeader* image, const double coeffs[6], double power, bool fit, int* mask,
                                ProgressControl* progress);

    // --- Flattener file (*.cff, record in flattener_file.h) -------------------------------------
    // Writes the record to a temporary file beside path and renames it over path, so a failed
    // save keeps the old file; a file the user may not write is not replaced. False on failure,
    // with what failed and why in *failure when given; shows nothing.
    bool SaveFlattener(const std::string& path, SaveFailure* failure = nullptr);
    // Reads and checks the whole record, then assigns its fields; on any failure a message naming
    // the file is shown, false is returned and the collection is unchanged. Star arrays untouched.
    bool LoadFlattener(const std::string& path);

    // Draws a full-scale circle of radius round(2 FWHM) around every star on plane 0 of image
    // (which has the size of the images the stars came from); circles not wholly inside are skipped.
    void MarkStars(ImageHeader* image);
};

// Encoding of the FWHM maps: model FWHM in pixels times this, truncated, limited to 0 .. 65535.
constexpr double kMapFwhmScale = 3276.0;

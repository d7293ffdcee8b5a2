// The per-image work of Quarvex's measuring run, without any window: load an image, subtract the
// dark frame, bin a Bayer frame, measure the stars, fit the field-curvature model, and fill the
// row's ImageProp. The main window's Measure All walks the list and calls these in order; between
// them it asks its questions, keeps the window alive and redraws the rows.
#pragma once

#include "engine/analysis/star_coll.h"
#include "engine/files/image_meta.h"
#include "engine/files/image_prop.h"
#include "engine/image/image_header.h"
#include "engine/measure/image_analyzer.h"
#include "engine/measure/star_search.h"

#include "engine/image/user_messages.h"

#include <future>
#include <memory>
#include <string>
#include <vector>

// One row's image while it is measured.
struct RowImage {
    ImagePtr image;
    double scale = -1.0;  // the loader's scale in arcsec per pixel; 0 or less: not known
    ImageMeta meta;
};

// What MeasureImage found in one image.
struct RowMeasurement {
    double fwhm = 0;
    double aspect = 0;
    float background = 0;
    int starCount = 0;
};

// The curvature-model fit of one image: its star collection and the six coefficients (null when
// the fit failed: no stars, too few, positions that do not fix the model, non-finite values).
struct CurvatureFit {
    std::unique_ptr<StarColl> coll;
    std::unique_ptr<double[]> coeffs;
};

// A row's image read ahead on a reader thread while the current row is measured (at most one
// ahead), with the header lines its reader filled and the messages the readers raised, which wait
// until the row is reached.
class RowLoader {
public:
    RowLoader() = default;
    ~RowLoader() { Cancel(); }
    RowLoader(const RowLoader&) = delete;
    RowLoader& operator=(const RowLoader&) = delete;

    // Starts reading path on the reader thread; a read under way is dropped first. The readers
    // start from a copy of the program's header table, as a read on this thread does.
    void Start(const std::string& path);
    // The image of path: the one read ahead when it is this path (waiting for it), else read here.
    // Either way the program's header table then holds the file's lines and the readers' messages
    // have been shown, as a read here would leave them. False when the file cannot be read.
    bool Take(const std::string& path, RowImage& row);
    // Waits for a read under way and releases what it read.
    void Cancel();

private:
    struct Ahead {
        std::string path;
        RowImage row;
        std::vector<std::string> headerLines;
        int headerCount = 0;
        std::vector<UserMessageCapture::Message> messages;
    };
    std::string path_;
    std::future<Ahead> pending_;
};

// The dark-frame path a row measured now records: the path while reduction is on, else "".
std::string DarkSetting(bool reduction, const std::string& darkFramePath);

// A run without marked rows takes up the rows that were never measured, that were measured with
// another dark setting (compared exactly), or that have no scale while arcseconds are shown.
bool RowNeedsMeasuring(const ImageProp& prop, const std::string& darkSetting, bool inArcsecs);

// Curvature from the smallest and largest non-zero sample of a FWHM map (FWHM x 3276):
// ten times sqrt(max^2 - min^2) in map units over 3276.75; 0 when max does not exceed min.
float CurvatureFromMap(float minSample, float maxSample);

// Distance in pixels between the chip centre (integer halves) and the model centre truncated to
// whole pixels. Values beyond the int range saturate and NaN counts as 0.
float CollimationOffset(int width, int height, double centreX, double centreY);

// The state of one run: the analyzer with the run's detection threshold and the dark frame.
class MeasureRun {
public:
    explicit MeasureRun(float snThreshold);

    // Loads the dark frame; false (and the run goes on without one) when it cannot be read.
    bool LoadDark(const std::string& path);
    bool HasDark() const { return dark_ != nullptr; }
    void ReleaseDark() { dark_.reset(); }

    // Reads the row's image with its scale (-1 before the read) and header values; false when the
    // file cannot be read.
    static bool Load(const std::string& path, RowImage& row);
    // Load through the run's reader: the image read ahead when it is this path (not on the plain
    // path).
    bool TakeRow(const std::string& path, RowImage& row);
    // Starts reading the next row's file ahead (nothing on the plain path or for an empty path).
    void ReadAhead(const std::string& path);
    // True when a dark frame is loaded and has the image's width and height.
    bool DarkFits(const ImageHeader* image) const;
    // image := max(image - dark, 0); only when DarkFits.
    void SubtractDark(ImageHeader* image) const;
    // A sensor type containing "Bayer" (exactly that case) replaces the image by its 2 x 2 binned
    // form. When the binned copy cannot be made the image stays as it is.
    static void ApplyBayer(RowImage& row, const std::string& sensorType);

    // Finds and measures the stars; false when the image gives no measurement. search, when given,
    // receives the star search for FitCurvature to take over. Off the plain path, the contrast
    // figure of a one-plane image is worked out on a second thread meanwhile, at the background
    // level the search finds, for WriteContrast; the image is no longer read once this returns.
    bool Measure(const ImageHeader* image, RowMeasurement& m, StarSearch* search = nullptr);

    // Writes the measured values up to the background: dark setting, refresh flag, FWHM, aspect,
    // scale used and header scale, focal length, pixel size, gain, background (truncated).
    static void WriteMeasurement(ImageProp& prop, const RowMeasurement& m, double scale, double headerScale,
                                 const ImageMeta& meta, const std::string& darkSetting);
    // Writes the contrast to noise at the written background, then star count, time and altitude.
    // The figure worked out during Measure is taken when it is of this image (unchanged since) and
    // level; else it is worked out here.
    void WriteContrast(ImageProp& prop, const ImageHeader* image, const RowMeasurement& m, const ImageMeta& meta);

    // Collects the stars of image and fits the model. step follows "NeedCurvature", "ComputeMatrix".
    // search: the row's star search from Measure (same image, unchanged since), taken over instead
    // of searching the image again; ignored on the plain path.
    CurvatureFit FitCurvature(const ImageHeader* image, const char*& step, const StarSearch* search = nullptr) const;
    // From a successful fit: the tilts, the collimation offset and the curvature. The model map is
    // drawn into image itself, whose samples are not needed afterwards. step follows
    // "Center Of Mass", "MinMax".
    static void WriteCurvature(ImageHeader* image, CurvatureFit& fit, ImageProp& prop, const char*& step);
    // Empties the curvature, tilt and collimation values of a row whose fit failed.
    static void ClearCurvature(ImageProp& prop);

    // The whole work of one row without questions, as an unattended run does it: a dark frame of
    // another size is not subtracted, a missing scale stays missing. False when the image cannot
    // be loaded or measured (prop then keeps its measured values).
    // nextPath: the file of the row measured after this one, read ahead while this one is measured.
    bool MeasureRow(const std::string& path, ImageProp& prop, const std::string& darkSetting,
                    const std::string& sensorType, bool needCurvature, const std::string& nextPath = "");

    // The plain path searches each image twice, as the collection does on its own, reads nothing
    // ahead and works the contrast figure out after the search (for comparing results and speed);
    // off by default.
    void SetPlainPath(bool plain) { plain_ = plain; }

private:
    // The contrast figure worked out beside the star search, with what it was worked out from.
    struct EarlyContrast {
        const ImageHeader* image = nullptr;
        unsigned level = 0;
        double value = 0;
        bool valid = false;
    };

    bool plain_ = false;
    EarlyContrast contrast_;
    ImageAnalyzer analyzer_;
    RowLoader loader_;
    ImagePtr dark_;
};

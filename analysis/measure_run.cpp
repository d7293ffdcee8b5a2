/*
 * Does the per-row work of a measuring run and reads the next row's file ahead. RowLoader starts a
 * read on a worker thread from a copy of the global header table. When the row is reached it
 * copies the lines back into g_HeaderCards, sets the count, replays the captured messages and
 * hands the image over. MeasureRow fixes the order: TakeRow, SubtractDark, ApplyBayer, Measure,
 * ReadAhead, WriteMeasurement, WriteContrast, then the curvature fit. contrast_ carries the
 * contrast figure that Measure works out on a second thread over to WriteContrast, which uses it
 * once and clears it.
 */
#include "analysis/measure_run.h"

#include "engine/analysis/curvature_model.h"
#include "engine/files/image_loading.h"
#include "engine/files/header_cards.h"
#include "engine/files/reader_options.h"
#include "engine/image/image_operations.h"

#include <algorithm>
#include <cmath>
#include <system_error>

void RowLoader::Start(const std::string& path)
{
    // Waiting out any earlier read first keeps at most one read pending, so no reader thread is
    // left running when pending_ is replaced.
    Cancel();
    // The reader thread works on this snapshot of the whole global table and never touches
    // g_HeaderCards itself.
    std::vector<std::string> table(g_HeaderCards, g_HeaderCards + kMaxHeaderCards);
    int count = g_HeaderCardCount;
    try {
        // The lambda is mutable because the loader writes through options into the captured table
        // and count.
        pending_ = std::async(std::launch::async, [path, table = std::move(table), count]() mutable {
            Ahead ahead;
            ahead.path = path;
            UserMessageCapture capture;  // shown when the row is reached
            ReaderOptions options = EngineReaderOptions();
            options.headerCards = table.data();
            options.headerCardCount = &count;
            ahead.row.scale = -1.0;
            ahead.row.image.reset(LoadImageFile(path, &ahead.row.scale, &ahead.row.meta, nullptr, nullptr, options));
            // The table is moved only after the read, because options.headerCards pointed into its
            // buffer during LoadImageFile.
            ahead.headerLines = std::move(table);
            ahead.headerCount = count;
            ahead.messages = capture.Take();
            return ahead;
        });
        // path_ is set only once the thread started; Take compares it to choose between the
        // read-ahead result and a fresh read.
        path_ = path;
    } catch (const std::system_error&) {
        path_.clear();  // no reader thread to be had: the row is read when it is reached
    }
}

bool RowLoader::Take(const std::string& path, RowImage& row)
{
    // A pending read of another path is waited for and thrown away by Cancel, then the file is
    // read on this thread.
    if (!pending_.valid() || path_ != path) {
        Cancel();
        return MeasureRun::Load(path, row);
    }
    path_.clear();
    // get waits for the reader and rethrows here anything the reader thread threw.
    Ahead ahead = pending_.get();
    // headerLines has the kMaxHeaderCards entries made in Start, so this refills exactly the
    // global table.
    std::move(ahead.headerLines.begin(), ahead.headerLines.end(), g_HeaderCards);
    g_HeaderCardCount = ahead.headerCount;
    ShowUserMessages(ahead.messages);
    row = std::move(ahead.row);
    return row.image != nullptr;
}

void RowLoader::Cancel()
{
    path_.clear();
    if (pending_.valid()) {
        // The result is discarded, so an exception from the reader is swallowed rather than
        // rethrown.
        try {
            pending_.get();  // waits; what was read is released here, its messages dropped
        } catch (...) {
        }
    }
}

std::string DarkSetting(bool reduction, const std::string& darkFramePath)
{
    // RowNeedsMeasuring compares this string exactly, so turning reduction off makes rows measured
    // with a dark frame count as stale.
    return reduction ? darkFramePath : std::string();
}

bool RowNeedsMeasuring(const ImageProp& prop, const std::string& darkSetting, bool inArcsecs)
{
    // For example, fwhm -1 means never measured; a row stored with dark "a" against setting "" is
    // redone; a scale of -1 counts only while arcseconds are shown.
    return prop.fwhm < 0 || prop.darkFrame != darkSetting || (prop.scale < 0 && inArcsecs);
}

float CurvatureFromMap(float minSample, float maxSample)
{
    const double lo = minSample, hi = maxSample;
    // The squares are taken in double, so large float samples neither overflow nor lose precision.
    const double d = hi * hi - lo * lo;
    // An empty map (no non-zero sample) reports its minimum above its maximum.
    if (!(d > 0))
        return 0.0f;
    // Example: lo 3000, hi 5000 gives d = 16e6 and sqrt 4000, so 40000 / 3276.75 ≈ 12.21. lo 0, hi
    // 3276.75 gives exactly 10.
    return float(std::sqrt(d) * 10.0 / 3276.75);
}

float CollimationOffset(int width, int height, double centreX, double centreY)
{
    // Integer halving and truncation: width 1000, height 800 with centre (503.7, 396.2) gives dx
    // -3 and dy 4, so the offset is 5.
    const double dx = double(width / 2) - double(TruncToInt(centreX));
    const double dy = double(height / 2) - double(TruncToInt(centreY));
    return float(std::sqrt(dx * dx + dy * dy));
}

MeasureRun::MeasureRun(float snThreshold)
{
    // The run's threshold lives in analyzer_; FitCurvature copies it into each StarColl.
    analyzer_.snThreshold = snThreshold;
}

bool MeasureRun::LoadDark(const std::string& path)
{
    double ignored = -1.0;
    dark_.reset(LoadImageFile(path, &ignored, nullptr));
    return dark_ != nullptr;
}

bool MeasureRun::Load(const std::string& path, RowImage& row)
{
    // Both are reset first so a failed read leaves no values from an earlier row in a reused
    // RowImage.
    row.scale = -1.0;
    row.meta = ImageMeta{};
    row.image.reset(LoadImageFile(path, &row.scale, &row.meta));
    return row.image != nullptr;
}

bool MeasureRun::DarkFits(const ImageHeader* image) const
{
    // False with no dark frame, a null image or any size mismatch, so subtraction never mixes
    // sizes.
    return dark_ && image && dark_->width == image->width && dark_->height == image->height;
}

bool MeasureRun::TakeRow(const std::string& path, RowImage& row)
{
    if (plain_)
        return Load(path, row);
    return loader_.Take(path, row);
}

void MeasureRun::ReadAhead(const std::string& path)
{
    // The last row passes an empty nextPath, so nothing is started after it.
    if (!plain_ && !path.empty())
        loader_.Start(path);
}

void MeasureRun::SubtractDark(ImageHeader* image) const
{
    // The image is both first operand and output, so the subtraction happens in place.
    if (DarkFits(image))
        SubtractImage(image, dark_.get(), image);
}

void MeasureRun::ApplyBayer(RowImage& row, const std::string& sensorType)
{
    // The find is case-sensitive. A null image is left alone.
    if (!row.image || sensorType.find("Bayer") == std::string::npos)
        return;
    // When DeBayer returns null the original stays; otherwise reset frees the unbinned image.
    if (ImageHeader* binned = DeBayer(row.image.get()))
        row.image.reset(binned);
}

bool MeasureRun::Measure(const ImageHeader* image, RowMeasurement& m, StarSearch* search)
{
    // Both are cleared so a failed measurement leaves no stale figure for WriteContrast to reuse.
    m = RowMeasurement{};
    contrast_ = EarlyContrast{};
    // The contrast figure needs only the image and its background level, which the second thread
    // finds as the search will (one plane: the search reads the image itself). It calls no hook
    // and changes no setting; a level that turns out otherwise is worked out again by
    // WriteContrast.
    std::future<EarlyContrast> early;
    // Only one-plane 16-bit images with data get the early figure; any other image has it worked
    // out in WriteContrast.
    if (!plain_ && image && image->imageData && image->nChannels == 1 && image->depth == kDepth16U) {
        try {
            early = std::async(std::launch::async, [image] {
                EarlyContrast c;
                Rect area = ImageAnalyzer::MeasureArea(image->width, image->height);
                c.level = static_cast<uint16_t>(SafeBackgroundLevel(image, area));
                // A local analyzer, so the second thread shares no state with analyzer_, which
                // MeasureImage is using.
                ImageAnalyzer analyzer;
                c.value = analyzer.ContrastToNoise(image, c.level, nullptr);
                c.image = image;
                c.valid = true;
                return c;
            });
        } catch (const std::system_error&) {
            // no second thread to be had: WriteContrast works the figure out
        }
    }
    bool measured = false;
    try {
        measured = analyzer_.MeasureImage(image, &m.fwhm, &m.aspect, &m.background, &m.starCount, search);
    } catch (...) {
        if (early.valid())
            early.wait();  // it reads the image, which the caller may free now
        throw;
    }
    if (early.valid()) {
        try {
            // get waits for the thread. contrast_ is valid only when the thread finished, and
            // WriteContrast still checks image and level.
            contrast_ = early.get();
        } catch (...) {
            // out of memory there: WriteContrast works the figure out (and meets the same fault)
        }
    }
    return measured;
}

void MeasureRun::WriteMeasurement(ImageProp& prop, const RowMeasurement& m, double scale, double headerScale,
                                  const ImageMeta& meta, const std::string& darkSetting)
{
    // The recorded setting is what RowNeedsMeasuring later compares against.
    prop.darkFrame = darkSetting;
    prop.needsRedraw = 1;
    prop.fwhm = float(m.fwhm);
    prop.aspect = float(m.aspect);
    prop.scale = float(scale);
    prop.headerScale = float(headerScale);
    prop.focalLength = float(meta.focalLength);
    prop.pixelSize = float(meta.pixelSize);
    prop.gain = float(meta.gain);
    // WriteContrast reads this truncated background as its level, so WriteMeasurement must run
    // first.
    prop.background = TruncToInt(m.background);
}

void MeasureRun::WriteContrast(ImageProp& prop, const ImageHeader* image, const RowMeasurement& m,
                               const ImageMeta& meta)
{
    // A negative background (never measured so) would wrap to a huge level.
    const unsigned level = prop.background > 0 ? unsigned(prop.background) : 0u;
    // Example: an early level of 1234 and a background of 1234.7, truncated to 1234, reuses the
    // figure; a search level of 1240 recomputes it.
    const bool early = contrast_.valid && contrast_.image == image && contrast_.level == level;
    prop.contrast = float(early ? contrast_.value : analyzer_.ContrastToNoise(image, level, nullptr));
    // Cleared after one use, so a later call for another image cannot pick it up.
    contrast_ = EarlyContrast{};
    prop.starCount = m.starCount > 0 ? uint32_t(m.starCount) : 0u;
    prop.dateTime = meta.observationTime;
    prop.altitude = float(meta.altitude);
}

CurvatureFit MeasureRun::FitCurvature(const ImageHeader* image, const char*& step, const StarSearch* search) const
{
    // step names the current stage for the caller's error report; it always points to a string
    // literal.
    step = "NeedCurvature";
    CurvatureFit fit;
    // The collection stays owned by fit, because WriteCurvature needs it for DrawMap and its
    // centre.
    fit.coll = std::make_unique<StarColl>();
    fit.coll->snThreshold = analyzer_.snThreshold;
    // On the plain path the search is not passed, so AddImage searches the image again.
    fit.coll->AddImage(image, nullptr, plain_ ? nullptr : search);
    step = "ComputeMatrix";
    // A null result leaves coeffs empty, which MeasureRow answers with ClearCurvature.
    fit.coeffs.reset(fit.coll->ComputeMatrix(nullptr));
    return fit;
}

void MeasureRun::WriteCurvature(ImageHeader* image, CurvatureFit& fit, ImageProp& prop, const char*& step)
{
    if (!image || !fit.coll || !fit.coeffs)
        return;
    const double* m = fit.coeffs.get();
    const int w = image->width, h = image->height;
    // Tilt is image size times coefficient: width 1000 and m[0] 0.002 give 2.0.
    prop.tiltX = float(w * m[0]);
    prop.tiltY = float(h * m[1]);
    // DrawMap overwrites the image samples with the model map, so MinMax below reads the map, not
    // the photograph.
    fit.coll->DrawMap(image, m, 0);
    step = "Center Of Mass";
    prop.collimation = CollimationOffset(w, h, fit.coll->centreX, fit.coll->centreY);
    step = "MinMax";
    float lo = 0, hi = 0, mean = 0;
    MinMax(image, &lo, &hi, &mean, nullptr, 1);
    prop.curvature = CurvatureFromMap(lo, hi);
}

void MeasureRun::ClearCurvature(ImageProp& prop)
{
    // The cleared fields take whatever a default ImageProp holds, so they follow its defaults.
    const ImageProp empty;
    prop.tiltX = empty.tiltX;
    prop.tiltY = empty.tiltY;
    prop.collimation = empty.collimation;
    prop.curvature = empty.curvature;
}

bool MeasureRun::MeasureRow(const std::string& path, ImageProp& prop, const std::string& darkSetting,
                            const std::string& sensorType, bool needCurvature, const std::string& nextPath)
{
    RowImage row;
    // On a failed read prop is left untouched.
    if (!TakeRow(path, row))
        return false;
    SubtractDark(row.image.get());
    ApplyBayer(row, sensorType);
    GetImageParams(prop);
    RowMeasurement m;
    // The search filled by Measure is reused by FitCurvature; the image must not change in
    // between, so dark subtraction and binning come before.
    StarSearch search;
    const bool measured = Measure(row.image.get(), m, &search);
    // The next file is read while this image's figures are worked out; not during the star search,
    // which holds the most memory.
    ReadAhead(nextPath);
    if (!measured)
        return false;
    // The loader's scale fills both the scale used and the header scale.
    WriteMeasurement(prop, m, row.scale, row.scale, row.meta, darkSetting);
    WriteContrast(prop, row.image.get(), m, row.meta);
    if (needCurvature) {
        const char* step = "NeedCurvature";
        // The fit runs after WriteContrast, because WriteCurvature then draws over the image
        // samples.
        CurvatureFit fit = FitCurvature(row.image.get(), step, &search);
        if (fit.coeffs)
            WriteCurvature(row.image.get(), fit, prop, step);
        else
            ClearCurvature(prop);
    }
    return true;
}

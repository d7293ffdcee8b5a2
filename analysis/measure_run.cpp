#include "analysis/measure_run.h"

#include "engine/analysis/curvature_model.h"
#include "engine/files/image_loading.h"
#include "engine/image/image_operations.h"

#include <cmath>

std::string DarkSetting(bool reduction, const std::string& darkFramePath)
{
    return reduction ? darkFramePath : std::string();
}

bool RowNeedsMeasuring(const ImageProp& prop, const std::string& darkSetting, bool inArcsecs)
{
    return prop.fwhm < 0 || prop.darkFrame != darkSetting || (prop.scale < 0 && inArcsecs);
}

float CurvatureFromMap(float minSample, float maxSample)
{
    const double lo = minSample, hi = maxSample;
    const double d = hi * hi - lo * lo;
    // An empty map (no non-zero sample) reports its minimum above its maximum.
    if (!(d > 0))
        return 0.0f;
    return float(std::sqrt(d) * 10.0 / 3276.75);
}

float CollimationOffset(int width, int height, double centreX, double centreY)
{
    const double dx = double(width / 2) - double(TruncToInt(centreX));
    const double dy = double(height / 2) - double(TruncToInt(centreY));
    return float(std::sqrt(dx * dx + dy * dy));
}

MeasureRun::MeasureRun(float snThreshold)
{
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
    row.scale = -1.0;
    row.meta = ImageMeta{};
    row.image.reset(LoadImageFile(path, &row.scale, &row.meta));
    return row.image != nullptr;
}

bool MeasureRun::DarkFits(const ImageHeader* image) const
{
    return dark_ && image && dark_->width == image->width && dark_->height == image->height;
}

void MeasureRun::SubtractDark(ImageHeader* image) const
{
    if (DarkFits(image))
        SubtractImage(image, dark_.get(), image);
}

void MeasureRun::ApplyBayer(RowImage& row, const std::string& sensorType)
{
    if (!row.image || sensorType.find("Bayer") == std::string::npos)
        return;
    if (ImageHeader* binned = DeBayer(row.image.get()))
        row.image.reset(binned);
}

bool MeasureRun::Measure(const ImageHeader* image, RowMeasurement& m, StarSearch* search)
{
    m = RowMeasurement{};
    return analyzer_.MeasureImage(image, &m.fwhm, &m.aspect, &m.background, &m.starCount, search);
}

void MeasureRun::WriteMeasurement(ImageProp& prop, const RowMeasurement& m, double scale, double headerScale,
                                  const ImageMeta& meta, const std::string& darkSetting)
{
    prop.darkFrame = darkSetting;
    prop.needsRedraw = 1;
    prop.fwhm = float(m.fwhm);
    prop.aspect = float(m.aspect);
    prop.scale = float(scale);
    prop.headerScale = float(headerScale);
    prop.focalLength = float(meta.focalLength);
    prop.pixelSize = float(meta.pixelSize);
    prop.gain = float(meta.gain);
    prop.background = TruncToInt(m.background);
}

void MeasureRun::WriteContrast(ImageProp& prop, const ImageHeader* image, const RowMeasurement& m,
                               const ImageMeta& meta)
{
    // A negative background (never measured so) would wrap to a huge level.
    const unsigned level = prop.background > 0 ? unsigned(prop.background) : 0u;
    prop.contrast = float(analyzer_.ContrastToNoise(image, level, nullptr));
    prop.starCount = m.starCount > 0 ? uint32_t(m.starCount) : 0u;
    prop.dateTime = meta.observationTime;
    prop.altitude = float(meta.altitude);
}

CurvatureFit MeasureRun::FitCurvature(const ImageHeader* image, const char*& step, const StarSearch* search) const
{
    step = "NeedCurvature";
    CurvatureFit fit;
    fit.coll = std::make_unique<StarColl>();
    fit.coll->snThreshold = analyzer_.snThreshold;
    fit.coll->AddImage(image, nullptr, plain_ ? nullptr : search);
    step = "ComputeMatrix";
    fit.coeffs.reset(fit.coll->ComputeMatrix(nullptr));
    return fit;
}

void MeasureRun::WriteCurvature(ImageHeader* image, CurvatureFit& fit, ImageProp& prop, const char*& step)
{
    if (!image || !fit.coll || !fit.coeffs)
        return;
    const double* m = fit.coeffs.get();
    const int w = image->width, h = image->height;
    prop.tiltX = float(w * m[0]);
    prop.tiltY = float(h * m[1]);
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
    const ImageProp empty;
    prop.tiltX = empty.tiltX;
    prop.tiltY = empty.tiltY;
    prop.collimation = empty.collimation;
    prop.curvature = empty.curvature;
}

bool MeasureRun::MeasureRow(const std::string& path, ImageProp& prop, const std::string& darkSetting,
                            const std::string& sensorType, bool needCurvature)
{
    RowImage row;
    if (!Load(path, row))
        return false;
    SubtractDark(row.image.get());
    ApplyBayer(row, sensorType);
    GetImageParams(prop);
    RowMeasurement m;
    StarSearch search;
    if (!Measure(row.image.get(), m, &search))
        return false;
    WriteMeasurement(prop, m, row.scale, row.scale, row.meta, darkSetting);
    WriteContrast(prop, row.image.get(), m, row.meta);
    if (needCurvature) {
        const char* step = "NeedCurvature";
        CurvatureFit fit = FitCurvature(row.image.get(), step, &search);
        if (fit.coeffs)
            WriteCurvature(row.image.get(), fit, prop, step);
        else
            ClearCurvature(prop);
    }
    return true;
}

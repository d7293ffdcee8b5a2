// The image-scale rule that the readers share.
#pragma once

// Arcseconds per radian over 1000: a pixel size in micrometres over a focal length in millimetres,
// times this, is the image scale in arcseconds per pixel.
constexpr double kArcsecPerRadian = 206.26480624709635;

// Arcseconds per pixel from pixel size (micrometres, or millimetres below 0.1), focal length (mm, or
// metres below 10) and plate scale (arcsec per mm); -1 when it cannot be determined. pixelSize and
// focalLength are replaced by their adjusted values wherever the rule applied them.
double ComputeImageScale(double& pixelSize, double& focalLength, double plateScale);

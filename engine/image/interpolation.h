// Interpolation kernels, the program-wide kernel choice with its integer lookup table, sub-pixel
// sampling of 16-bit images and resampling.
//
// Every sub-pixel read in the engine goes through one program-wide kernel. The kernel is sampled
// once into a table of 1/65536-pixel steps scaled by 16384, so that each tap costs a table read
// and integer multiplications. Each kernel's table is built once, on first use, and never changes
// or goes away; a sampling call reads the selection once, so any thread may sample while another
// selects a kernel.
#pragma once

#include "engine/image/image_header.h"

#include <cstdint>

// The nine kernels (a = |x|; zero outside the ranges each one covers).
double KernelMitchell(double x);      // Mitchell-Netravali cubic, b = c = 1/3
double KernelCubic(double x);         // cubic convolution, a = -0.75
double KernelSpline16(double x);
double KernelBlackmanSinc(double x);  // Blackman-windowed sinc, cut at |x| = 5
double KernelSpline36(double x);
double KernelCubicA1(double x);       // cubic convolution, a = -1
double KernelKaiserSinc(double x);    // Kaiser-windowed sinc, beta 9, cut at |x| = 10
double KernelLinear(double x);        // triangle
double KernelNearest(double x);       // impulse

// Modified Bessel function of order 0 (polynomial approximations 9.8.1 / 9.8.2 of Abramowitz and
// Stegun), for the Kaiser window.
double BesselI0(double x);

struct InterpolationKernel {
    double (*kernel)(double);
    int radius;  // table radius in pixels; a sample uses 2 x radius taps per axis
};
constexpr int kInterpolationKernelCount = 9;
extern const InterpolationKernel InterpolationKernels[kInterpolationKernelCount];

// Current kernel index (1 when the program starts, before any selection).
int GetInterpolationKernel();
// Selects a kernel (0..8; other values are not checked by the callers, here they are ignored); its
// table is built first when it is not there yet.
void SetInterpolationKernel(int index);
// Makes sure the current kernel's table is built.
void BuildKernelTable();
// The current kernel's lookup table ((radius + 1) x 65536 + 1 entries), built on first use; valid
// for the life of the program.
const int32_t* KernelLookupTable();
int KernelLookupTableSize();

// Interpolated sample of plane `plane` at (x, y), clamped to 0..65535 and not rounded. Points
// closer to the border than the kernel radius give the sample at the truncated position (0 when
// that lies outside the image).
double SampleImage(const ImageHeader* image, double x, double y, int plane);
// The same with coordinates in 1/256 pixel; the result is rounded to an integer.
int SampleImageFixed(const ImageHeader* image, int x256, int y256, int plane);

// The kernel selected when it is made, for a pass that samples many points: the selection and its
// table are read once, and each sample equals SampleImage's with that kernel to the last bit. Any
// number of threads may sample through one sampler.
struct KernelPhases;
class KernelSampler {
public:
    KernelSampler();
    int Radius() const { return radius_; }
    // SampleImage(image, x, y, first + i) into out[i] for i = 0 .. count - 1, with the kernel's
    // weights looked up once for all planes. Planes the image does not have give 0.
    void SamplePlanes(const ImageHeader* image, double x, double y, int first, int count, double* out) const;

private:
    const int32_t* table_;
    int radius_;
    const KernelPhases* phases_;  // the weights by sub-pixel phase, for 16-bit multiply-adds
};

// A new image scaled by the factors (scaleY < 0: scaleY = scaleX), sampled with the
// Mitchell-Netravali kernel; the program's kernel selection is not touched. Null for a null image or
// when the data cannot be allocated. The caller releases the result.
ImageHeader* ResampleImage(const ImageHeader* image, double scaleX, double scaleY);

// The point-spread picture (StarColl::DrawPSF, declared with the collection) and its parts that
// callers and tests name.
#pragma once

// Side of the point-spread picture and of its transforms.
constexpr int kPsfSize = 512;

// The Airy intensity (2 J1(a) / a)^2 at the argument a (1 at a = 0), J1 the C library's Bessel
// function of the first kind of order 1.
double AiryIntensity(double a);

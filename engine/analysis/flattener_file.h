// The field-flattener file (*.cff): one fixed record of a flattener's centre, size, FWHM range,
// curvature model, Zernike fit, term flags, power and optical values. No star data is kept, so a
// loaded collection is a flattener only. StarColl::SaveFlattener and StarColl::LoadFlattener
// (star_coll.h) write and read it.
//
// 676 bytes, little-endian, no padding; integers 32-bit two's complement, reals IEEE 754 binary64.
// Anything after the record is ignored.
//
//   offset  size  type        field
//        0     4  ASCII       magic "QRVX"
//        4     4  ASCII       version "FF10"
//        8     8  double      centreX
//       16     8  double      centreY
//       24     4  int32       starCount (stars the flattener was made from, >= 0)
//       28     4  int32       width   (1 .. the largest image the record can hold)
//       32     4  int32       height  (likewise)
//       36     8  double      minFwhm
//       44     8  double      maxFwhm
//       52     4  int32       termCount (1 .. 41)
//       56    48  double[6]   flattenerCoeffs (curvature model, order c0 .. c5)
//      104   328  double[41]  zernike
//      432   164  int32[41]   termFlags (non-zero: term used)
//      596     8  double      power (percent, 0 .. 200)
//      604     8  double      pupilScale
//      612     8  double      wavelength (nm)
//      620     8  double      pixelSize (m)
//      628     8  double      strehl
//      636     8  double      rmsError
//      644     8  double      peakToValley
//      652     8  double      aperture (m)
//      660     8  double      focalLength (m)
//      668     8  double      auxLength (m)
//
// Reading checks the whole record before any field is assigned: the magic and version, the length,
// the ranges above, and that every double is finite.
#pragma once

#include <cstddef>

constexpr size_t kFlattenerFileSize = 676;
constexpr char kFlattenerMagic[8] = {'Q', 'R', 'V', 'X', 'F', 'F', '1', '0'};

// How Tolmix reads image files: the engine's readers with the tracker's own options and header table.
#pragma once

#include "engine/files/reader_options.h"

namespace tracker {

// The tracker's own header table (nothing reads it back), no error-convention boxes, FITS without
// the keywords xpixelsz and PLTSCALE, a two-HDU FITS read from its extension, an unusable DATE-OBS
// as 2000-01-01 00:00:01, libtiff's own
// error text followed by "Cannot load file: ", DATE and TIME by the user's locale, the decoder's own
// colours for camera raw files, the caller's meta values kept and no file-time fallback.
const ReaderOptions& TrackerReaderOptions();

}  // namespace tracker

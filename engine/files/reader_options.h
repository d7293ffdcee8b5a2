// What differs between the two programs' use of the image readers: Quarvex reads with the engine's
// options; Tolmix passes its own record (its own header table, no error-convention boxes, libtiff's
// own error text, the decoder's default colours, the caller's meta values kept, no file-time
// fallback). There is one copy of each reader; only this record tells them apart.
#pragma once

#include "engine/files/header_cards.h"

#include <string>

enum class TiffErrorReport {
    Silent,   // a libtiff error ends the TIFF attempt without a word; the next reader is tried
    Library,  // libtiff's text captioned with its module name, then "Cannot load file: " + path
};

enum class SbigDateRule {
    MonthDayYear,  // DATE and TIME read as month/day/year hour:minute:second
    UserLocale,    // DATE and TIME read by the user's locale, as the header values of the list are
};

struct ReaderOptions {
    // The header table that the FITS and SBIG readers fill: kMaxHeaderCards lines and their count.
    std::string* headerCards = g_HeaderCards;
    int* headerCardCount = &g_HeaderCardCount;
    // An exception escaping a loader is shown by the error convention ("Critical error ...").
    bool reportCriticalErrors = true;
    // FITS: the keywords "xpixelsz" (pixel size) and "PLTSCALE" (the plate-scale fallback of the
    // image scale) are recognised.
    bool fitsScaleKeywords = true;
    // FITS of two HDUs: the image is read from the extension only when the primary HDU is not an
    // image; false reads it from the extension whatever the types.
    bool fitsHduTypeDecides = true;
    // A DATE-OBS value that gives no representable time: 1971-01-01 00:00:01 local (no time known);
    // false: 2000-01-01 00:00:01 local (an unusable date).
    bool unusableDateObsIsUnknown = true;
    SbigDateRule sbigDate = SbigDateRule::MonthDayYear;
    TiffErrorReport tiffErrors = TiffErrorReport::Silent;
    // Camera raw: camera white balance and the camera's own RGB; false leaves the decoder's defaults.
    bool rawCameraColour = true;
    // LoadImageFile: clear meta before the readers run.
    bool clearMeta = true;
    // LoadImageFile: a file without observation time takes the file's creation time.
    bool fileTimeFallback = true;
};

// The options Quarvex reads with.
const ReaderOptions& EngineReaderOptions();

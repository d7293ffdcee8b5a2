/*
 * Builds, once, the options that the tracker passes to the engine's image readers, with header
 * cards going to this file's own table.
 */
#include "tracker/core/tracker_files.h"

namespace tracker {

namespace {

std::string g_TrackerHeaderCards[kMaxHeaderCards];
int g_TrackerHeaderCardCount = 0;

ReaderOptions MakeOptions()
{
    ReaderOptions o;
    o.headerCards = g_TrackerHeaderCards;
    o.headerCardCount = &g_TrackerHeaderCardCount;
    o.reportCriticalErrors = false;
    o.fitsScaleKeywords = false;
    o.fitsHduTypeDecides = false;
    o.unusableDateObsIsUnknown = false;
    o.sbigDate = SbigDateRule::UserLocale;
    o.tiffErrors = TiffErrorReport::Library;
    o.rawCameraColour = false;
    o.clearMeta = false;
    o.fileTimeFallback = false;
    return o;
}

}  // namespace

const ReaderOptions& TrackerReaderOptions()
{
    // Built on first use and shared, so every caller gets the same options and header table.
    static const ReaderOptions options = MakeOptions();
    return options;
}

}  // namespace tracker

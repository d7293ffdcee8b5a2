/*
 * Default-constructed options, built once on first use and shared by every caller.
 */
#include "engine/files/reader_options.h"

const ReaderOptions& EngineReaderOptions()
{
    static const ReaderOptions options;
    return options;
}

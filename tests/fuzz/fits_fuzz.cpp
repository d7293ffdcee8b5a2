// Fuzz target of the FITS reader: any bytes, loaded as a file. Its seeds (fits_fuzz_seeds) are
// tile-compressed images of every sample type and method, so most inputs reach the compressed path:
// the structure checks, the tile and gzip checks and the library's decoders. A load
// must end (libFuzzer's -timeout), stay small (-rss_limit_mb) and touch no memory it does not own
// (the sanitizers).
#include "engine/files/fits_file.h"
#include "engine/image/user_messages.h"

#include <cstdint>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

void Quiet(const std::string&, const std::string&, UserMessageKind) {}

// A file in memory whose contents each input replaces.
int InputFile()
{
    static const int fd = memfd_create("input.fits", 0);
    return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = (SetUserMessageHook(Quiet), true);
    (void)quiet;
    const int fd = InputFile();
    if (fd < 0 || ftruncate(fd, 0) != 0)
        return 0;
    for (size_t done = 0; done < size;) {
        const ssize_t n = pwrite(fd, data + done, size - done, off_t(done));
        if (n <= 0)
            return 0;
        done += size_t(n);
    }
    static std::string lines[kMaxHeaderCards];
    int count = 0;
    ReaderOptions options = EngineReaderOptions();
    options.headerCards = lines;
    options.headerCardCount = &count;
    options.reportCriticalErrors = false;
    double scale = 0;
    ImageMeta meta;
    ImagePtr image(LoadFITS("/proc/self/fd/" + std::to_string(fd), &scale, &meta, options));
    return 0;
}

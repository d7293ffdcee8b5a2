// Readers against a file name that is swapped for a FIFO while they look at it: whatever they find
// there, they never wait for a writer that does not come.
#include "engine/files/fits_file.h"
#include "engine/files/image_loading.h"
#include "engine/files/raw_file.h"
#include "engine/files/sbig_file.h"
#include "engine/files/tiff_file.h"
#include "engine/image/user_messages.h"
#include "tests/support/image_files.h"
#include "tests/support/star_field.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using testsupport::TempDir;

namespace {

// Takes every user message and drops it; the child installs it so that readers complaining about a
// swapped-in FIFO print nothing.
void Silent(const std::string&, const std::string&, UserMessageKind) {}

// Reads `rounds` times in a child process while another thread of the child keeps exchanging `path`
// with the FIFO `fifo` (none when empty). True when the child ends within `bound`; a child still
// blocked then is killed.
bool ReadsEnd(const std::string& path, const std::string& fifo, const std::function<void()>& read, int rounds,
              std::chrono::seconds bound = std::chrono::seconds(20))
{
    // The reads run in a forked child, so a reader stuck forever opening a FIFO can be killed
    // without hanging the test process.
    const pid_t child = fork();
    if (child < 0)
        return false;
    if (child == 0) {
        SetUserMessageHook(Silent);
        std::atomic<bool> stop{false};
        // The swapper renames in a tight loop while the main thread of the child reads, so any
        // single reader call may meet either the regular file or the FIFO under `path`.
        std::thread swapper([&] {
            // With an empty `fifo` the loop never runs and the thread ends at once, so only the
            // `rounds` reads happen.
            while (!fifo.empty() && !stop.load())
                renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, fifo.c_str(), RENAME_EXCHANGE);
        });
        for (int i = 0; i < rounds; ++i)
            read();
        stop = true;
        swapper.join();
        // `_exit` skips the atexit handlers and buffered output the child inherited from the test
        // process, so only the parent reports results.
        _exit(0);
    }
    const auto until = std::chrono::steady_clock::now() + bound;
    int status = 0;
    // Polls with WNOHANG every 10 ms until the child ends or `bound` passes; on timeout the child
    // is killed and then reaped so it does not stay a zombie.
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= until) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Passing needs a normal exit with status 0; a child ended by a signal, for example by a crash
    // in a reader, counts as a failure too.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

TEST(SwappedFileTest, ReadersNeverBlockOnAFifoSwappedInAfterTheirCheck)
{
    TempDir dir;
    testsupport::StarFieldParams params;
    params.width = 32;
    params.height = 24;
    params.count = 3;
    const ImagePtr image = testsupport::MakeStarField(params).image;

    struct Case {
        const char* name;
        std::function<bool(const std::string&)> write;
        std::function<void(const std::string&)> read;
    };
    const Case cases[] = {
        {"FITS", [&](const std::string& p) { return SaveFITS(p, image.get(), -1, nullptr) == 1; },
         [](const std::string& p) {
             double scale = 0;
             ImagePtr(LoadFITS(p, &scale, nullptr));
         }},
        {"SBIG",
         [&](const std::string& p) {
             testsupport::WriteSbig(image.get(), p, false);
             return true;
         },
         [](const std::string& p) {
             double scale = 0;
             ImagePtr(LoadSBIG(p, &scale, nullptr));
         }},
        {"TIFF", [&](const std::string& p) { return SaveTIFF(p, false, image.get()) == 1; },
         [](const std::string& p) { ImagePtr(LoadTIFF(p)); }},
        {"raw",
         [](const std::string& p) {
             return testsupport::WriteDng(p, 16, 12, false, 1, [](int x, int y, int) { return uint16_t(x * y); });
         },
         [](const std::string& p) { ImagePtr(LoadRAW(p)); }},
        {"any reader", [&](const std::string& p) { return SaveFITS(p, image.get(), -1, nullptr) == 1; },
         [](const std::string& p) {
             double scale = 0;
             ImagePtr(LoadImageFile(p, &scale, nullptr));
         }},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own file and FIFO names through `n`, because mkfifo fails when the
        // name already exists, including a FIFO left behind by an earlier case.
        const std::string path = dir.file("image" + std::to_string(n) + ".tif");
        const std::string fifo = dir.file("fifo" + std::to_string(n++));
        ASSERT_TRUE(c.write(path));
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        // 400 reads against the racing swapper give many chances for an exchange to fall between a
        // reader's check of the file and its open.
        EXPECT_TRUE(ReadsEnd(path, fifo, [&] { c.read(path); }, 400)) << "a read blocked on the FIFO";
    }

    // A FIFO in place of the bad-pixel list beside a raw file.
    const std::string raw = dir.file("frame.dng");
    ASSERT_TRUE(testsupport::WriteDng(raw, 16, 12, false, 1, [](int, int, int) { return uint16_t(100); }));
    // The FIFO sits under the fixed name `.badpixels` beside the raw file and nothing is swapped,
    // so the single LoadRAW call has to meet it and still return.
    ASSERT_EQ(mkfifo(dir.file(".badpixels").c_str(), 0600), 0);
    EXPECT_TRUE(ReadsEnd(raw, "", [&] { ImagePtr(LoadRAW(raw)); }, 1)) << "the raw read blocked on the FIFO";
}

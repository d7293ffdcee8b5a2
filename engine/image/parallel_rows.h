// Row bands over worker threads, for passes whose rows are independent, so that the result is the
// same however the rows are split. Workers run only the given function: it must not call the
// engine's hooks (pump, progress, messages), change program-wide settings, or throw.
#pragma once

#include <algorithm>
#include <cstdint>
#include <system_error>
#include <thread>
#include <vector>

// How many threads a pass may use: the processor's count, at most 4, at least 1.
inline int RowWorkerCount()
{
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : int(std::min(n, 4u));
}

// Splits [begin, end) into `bands` contiguous bands of nearly equal size and calls f(band, b0, b1)
// for each: band 0 on the calling thread, the others on their own threads (or here, when no thread
// can be had). Returns when all are done.
template <typename F>
void ForRowBands(int64_t begin, int64_t end, int bands, F&& f)
{
    const int64_t rows = std::max<int64_t>(end - begin, 0);
    bands = int(std::clamp<int64_t>(bands, 1, std::max<int64_t>(rows, 1)));
    auto bound = [&](int b) { return begin + rows * b / bands; };
    std::vector<std::thread> workers;
    workers.reserve(size_t(bands));
    for (int b = 1; b < bands; ++b) {
        try {
            workers.emplace_back([&f, b, b0 = bound(b), b1 = bound(b + 1)] { f(b, b0, b1); });
        } catch (const std::system_error&) {
            f(b, bound(b), bound(b + 1));
        }
    }
    f(0, bound(0), bound(1));
    for (std::thread& t : workers)
        t.join();
}

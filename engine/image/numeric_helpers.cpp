/*
 * Finds integer square roots two ways: a 65536-entry table of floor(sqrt(v)) evaluated at compile
 * time and exposed as g_SqrtTable, and ISqrt, which scales a 256-entry seed to the size of x and
 * refines it. No mutable state is kept, so any thread may call either.
 */
#include "engine/image/numeric_helpers.h"

#include <cstdint>

namespace {

struct SqrtTable {
    uint16_t root[65536];
};

// Since v only grows, r only rises, so filling the table takes about 65536 + 256 steps; r never
// exceeds 255, so (r + 1) squared fits in 32 bits.
constexpr SqrtTable MakeSqrtTable()
{
    SqrtTable t{};
    uint32_t r = 0;
    for (uint32_t v = 0; v < 65536; ++v) {
        while ((r + 1) * (r + 1) <= v)
            ++r;
        t.root[v] = uint16_t(r);
    }
    return t;
}

constexpr SqrtTable kSqrtTable = MakeSqrtTable();

// Seed of the square root: entry i = floor(16 sqrt(i)).
constexpr int32_t kSqrtSeed[256] = {
    0, 16, 22, 27, 32, 35, 39, 42, 45, 48, 50, 53, 55, 57, 59, 61,
    64, 65, 67, 69, 71, 73, 75, 76, 78, 80, 81, 83, 84, 86, 87, 89,
    90, 91, 93, 94, 96, 97, 98, 99, 101, 102, 103, 104, 106, 107, 108, 109,
    110, 112, 113, 114, 115, 116, 117, 118, 119, 120, 121, 122, 123, 124, 125, 126,
    128, 128, 129, 130, 131, 132, 133, 134, 135, 136, 137, 138, 139, 140, 141, 142,
    143, 144, 144, 145, 146, 147, 148, 149, 150, 150, 151, 152, 153, 154, 155, 155,
    156, 157, 158, 159, 160, 160, 161, 162, 163, 163, 164, 165, 166, 167, 167, 168,
    169, 170, 170, 171, 172, 173, 173, 174, 175, 176, 176, 177, 178, 178, 179, 180,
    181, 181, 182, 183, 183, 184, 185, 185, 186, 187, 187, 188, 189, 189, 190, 191,
    192, 192, 193, 193, 194, 195, 195, 196, 197, 197, 198, 199, 199, 200, 201, 201,
    202, 203, 203, 204, 204, 205, 206, 206, 207, 208, 208, 209, 209, 210, 211, 211,
    212, 212, 213, 214, 214, 215, 215, 216, 217, 217, 218, 218, 219, 219, 220, 221,
    221, 222, 222, 223, 224, 224, 225, 225, 226, 226, 227, 227, 228, 229, 229, 230,
    230, 231, 231, 232, 232, 233, 234, 234, 235, 235, 236, 236, 237, 237, 238, 238,
    239, 240, 240, 241, 241, 242, 242, 243, 243, 244, 244, 245, 245, 246, 246, 247,
    247, 248, 248, 249, 249, 250, 250, 251, 251, 252, 252, 253, 253, 254, 254, 255,
};

// g - 1 when g * g > x, else g (squares in 64 bits: g may reach 46341 near the top of the range).
inline int FinalCorrection(int64_t g, int64_t x) { return int(g * g > x ? g - 1 : g); }

}  // namespace

int ISqrt(int x)
{
    if (x < 0)
        return -1;
    if (x < 256)
        return kSqrtSeed[x] >> 4;
    if (x < 65536) {
        int g;
        if (x < 1024)
            g = kSqrtSeed[x >> 2] >> 3;
        else if (x < 4096)
            g = kSqrtSeed[x >> 4] >> 2;
        else if (x < 16384)
            g = kSqrtSeed[x >> 6] >> 1;
        else
            g = kSqrtSeed[x >> 8];
        // g + 1 is tested and stepped down when its square exceeds x: for x = 1000, floor(16
        // sqrt(250)) = 252, 252 >> 3 = 31, and 32 * 32 > 1000 gives 31.
        return FinalCorrection(g + 1, x);
    }
    // From 65536 up, the seed is indexed by about the top eight bits of x and shifted left so g
    // has the size of sqrt(x): x >> 10 with << 1 gives 16 sqrt(x / 1024) * 2 = sqrt(x).
    int64_t g;
    if (x < (1 << 24)) {
        if (x < (1 << 18))
            g = kSqrtSeed[x >> 10] << 1;
        else if (x < (1 << 20))
            g = kSqrtSeed[x >> 12] << 2;
        else if (x < (1 << 22))
            g = kSqrtSeed[x >> 14] << 3;
        else
            g = kSqrtSeed[x >> 16] << 4;
        // One Newton step, the mean of g and x / g rounded up, precedes the single downward
        // correction.
        g = (x / g + g + 1) >> 1;
        return FinalCorrection(g, x);
    }
    if (x < (1 << 26))
        g = kSqrtSeed[x >> 18] << 5;
    else if (x < (1 << 28))
        g = kSqrtSeed[x >> 20] << 6;
    else if (x < (1 << 30))
        g = kSqrtSeed[x >> 22] << 7;
    else
        g = kSqrtSeed[x >> 24] << 8;
    g = (x / g + g + 1) >> 1;
    g = (x / g + g + 1) >> 1;
    return FinalCorrection(g, x);
}

// Binds the header's reference to the compile-time table, so readers need no set-up call.
const uint16_t (&g_SqrtTable)[65536] = kSqrtTable.root;

void BuildSqrtTable() {}

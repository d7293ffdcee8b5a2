// Writes the seed files of the FITS fuzz target into a folder: small tile-compressed images of
// every sample type with every compression method, some with checksums, one a colour cube.
#include <fitsio.h>

#include <cstdio>
#include <string>
#include <vector>

// Takes the output folder as its only argument; exits 2 on wrong usage, 1 when no seed could be
// written and 0 otherwise.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    // Each row pairs the image type declared in the file with the memory type handed to the pixel
    // writer.
    struct Type {
        const char* name;
        int imageType, dataType;
    };
    // The compressing writer takes each type only as its own C type.
    const Type types[] = {{"u8", BYTE_IMG, TBYTE}, {"i16", SHORT_IMG, TSHORT}, {"u16", USHORT_IMG, TUSHORT},
                          {"i32", LONG_IMG, TINT}, {"f32", FLOAT_IMG, TFLOAT}};
    struct Method {
        const char* name;
        int code;
    };
    const Method methods[] = {{"rice", RICE_1}, {"gzip1", GZIP_1}, {"gzip2", GZIP_2}, {"hcomp", HCOMPRESS_1},
                              {"plio", PLIO_1}};
    int written = 0;
    for (const Type& t : types) {
        for (const Method& m : methods) {
            // The library's PLIO writer overruns its tile buffer on 16-bit data: masks are bytes
            // or 32-bit integers.
            if (m.code == PLIO_1 && t.dataType != TBYTE && t.dataType != TINT)
                continue;
            // Variant 0 is a single plane; variant 1 adds a checksum and, for integer types, three
            // planes, so u16 with rice gives u16-rice.fits and a 24 by 8 by 3 u16-rice-sum.fits.
            for (int variant = 0; variant < 2; ++variant) {
                const long planes = variant == 1 && t.imageType != FLOAT_IMG ? 3 : 1;
                const std::string path = folder + "/" + t.name + "-" + m.name + (variant ? "-sum" : "") + ".fits";
                // The library will not create a file over an existing one, so a rerun into the
                // same folder would otherwise fail for every seed.
                std::remove(path.c_str());
                // Each call takes status and does nothing once it is nonzero, so the first failure
                // is carried through to the check after closing.
                int status = 0;
                fitsfile* f = nullptr;
                fits_create_diskfile(&f, path.c_str(), &status);
                fits_set_compression_type(f, m.code, &status);
                long axes[3] = {24, 8, planes};
                fits_create_img(f, t.imageType, planes > 1 ? 3 : 2, axes, &status);
                fits_write_key_str(f, "DATE-OBS", "2024-09-13T01:05:23", "", &status);
                fits_write_key_dbl(f, "FOCALLEN", 1000.0, -6, "", &status);
                // 192 pixels for one plane, 576 for the cube.
                const long n = 24 * 8 * planes;
                std::vector<unsigned char> bytes(static_cast<size_t>(n));
                std::vector<short> shorts(static_cast<size_t>(n));
                std::vector<unsigned short> ushorts(static_cast<size_t>(n));
                std::vector<int> ints(static_cast<size_t>(n));
                std::vector<float> floats(static_cast<size_t>(n));
                for (long i = 0; i < n; ++i) {
                    // v runs from 0 to 199 (i = 6 gives 222 % 200 = 22); each type maps it into
                    // its own range: -100 to 99, multiples of 300 up to 59700, values above 100000
                    // that need more than 16 bits, and thirds that are not whole.
                    const int v = int((i * 37) % 200);
                    bytes[size_t(i)] = static_cast<unsigned char>(v);
                    shorts[size_t(i)] = static_cast<short>(v - 100);
                    ushorts[size_t(i)] = static_cast<unsigned short>(v * 300);
                    ints[size_t(i)] = v + 100000;
                    floats[size_t(i)] = float(v) / 3.0f;
                }
                long first[3] = {1, 1, 1};
                // Only the buffer of the row's memory type is written; the float buffer is the
                // fallback.
                void* data = t.dataType == TBYTE     ? static_cast<void*>(bytes.data())
                             : t.dataType == TSHORT  ? static_cast<void*>(shorts.data())
                             : t.dataType == TUSHORT ? static_cast<void*>(ushorts.data())
                             : t.dataType == TINT    ? static_cast<void*>(ints.data())
                                                     : static_cast<void*>(floats.data());
                fits_write_pix(f, t.dataType, first, n, data, &status);
                // Written after the pixels so the checksum covers them.
                if (variant == 1)
                    fits_write_chksum(f, &status);
                fits_close_file(f, &status);
                // A file that failed at any step is removed and not counted.
                if (status != 0) {
                    std::remove(path.c_str());  // a method that does not take this type
                    continue;
                }
                ++written;
            }
        }
    }
    std::printf("%d seed files in %s\n", written, folder.c_str());
    return written > 0 ? 0 : 1;
}

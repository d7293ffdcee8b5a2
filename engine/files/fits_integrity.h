// What the FITS reader checks before it reads a pixel: that the data an HDU declares lies inside the
// file, that no HDU is cut short, and that a tile-compressed image's tiles lie in its heap and its
// gzip streams end where their tiles do. A file that other programs wrote, an interrupted copy or a
// damaged download is refused here, before the library's decoders see it: they trust what the file
// says. Checksum cards are not consulted: tools that edit a header or copy an HDU leave them stale
// on files that read whole.
//
// A tile-compressed image is a binary table (one row per tile) whose variable-length columns point
// into the heap after the rows:
//
//   data start                     THEAP (default NAXIS1 x NAXIS2)     PCOUNT bytes after the rows
//   | NAXIS2 rows of NAXIS1 bytes | gap | heap: the tiles' compressed bytes                        |
//
//   descriptor of a tile: (element count, byte offset from the heap's start)
//   COMPRESSED_DATA       the tile as ZCMPTYPE compresses it (RICE_1, GZIP_1, GZIP_2, HCOMPRESS_1, ...)
//   GZIP_COMPRESSED_DATA  a tile the compressor could not quantize, gzip-compressed instead
//   UNCOMPRESSED_DATA     a tile stored as it is
#pragma once

#include <fitsio.h>

#include <cstdint>

// Whether the library can take in the header at `offset` (read from the file's bytes through `fd`,
// before the library parses it): its structural keywords (layout, a table's columns, a
// tile-compressed image's Z keywords) hold plain values, and a compressed image's axes, tile sizes
// and RICE block size are at least 1. The library copies such values into fixed buffers, and
// divides by the tile sizes, as soon as it moves to an HDU.
bool HeaderParses(int fd, int64_t fileSize, int64_t offset);

// The number of HDUs, counted by moving the library from HDU to HDU, each header checked by
// HeaderParses at the place the library computed for it before the library moves there. False
// when a header fails that check. The file is left at HDU 1.
bool CountHdus(fitsfile* f, int fd, int64_t fileSize, int& count);

// Whether the data the current HDU declares (|BITPIX| / 8 x GCOUNT x (PCOUNT + NAXIS1 x ... x
// NAXISn) bytes: an image's samples, a table's rows and heap) lies inside a file of fileSize bytes.
bool DeclaredDataInFile(fitsfile* f, int64_t fileSize);

// Whether the file holds every HDU whole: the last HDU the library found holds its data, and no
// header begins after it (the library stops counting at a header cut short). `fd` reads the file.
// The file is left at HDU 1.
bool EveryHduWhole(fitsfile* f, int hduCount, int64_t fileSize, int fd);

// For a tile-compressed image HDU: whether the table has one row per tile, every tile's descriptor
// points inside the heap, every tile stored as it is fits its tile, every gzip-compressed tile is one whole gzip stream that expands to no
// more than its tile's size, every RICE tile decodes into its tile's pixels within its bytes, and
// every H-compressed tile states a size its tile holds and every PLIO tile's line list lies in its
// words. True for other HDUs.
bool CompressedTilesSound(fitsfile* f);

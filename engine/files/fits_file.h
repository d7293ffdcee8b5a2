// FITS images: the reader that turns a file into a 16-bit image and keeps its header in
// g_HeaderCards, the two header-value parsers it uses, and the writer.
#pragma once

#include "engine/files/header_cards.h"
#include "engine/files/image_meta.h"
#include "engine/files/reader_options.h"
#include "engine/files/replaced_file.h"
#include "engine/image/image_header.h"

#include <cstdint>
#include <string>

// Reads a FITS file. Returns a new 16-bit image (one plane, or three for colour) or null when the
// file cannot be read as FITS. Writes the image scale in arcseconds per pixel (-1 when unknown) into
// *scale, fills *meta when given, replaces the first lines of g_HeaderCards and sets
// g_HeaderCardCount. Entry 0 of g_HeaderCards always receives the file's first text line first.
// The image is the primary HDU's; three image extensions after it give colour; two HDUs whose
// second is an image extension and whose primary is not an image (with the options' HDU rule off,
// whatever the primary is) give the extension's image; a primary without data gives the first image
// extension holding data (a tile-compressed image is stored so; tables are passed over). An image in
// extensions converts by the same rules as in the primary (its own sample type, BZERO and BSCALE,
// also for tiles stored uncompressed, every plane of a cube), and its header values are its own
// HDU's: the header lines are the primary's cards followed by that HDU's (for a tile-compressed
// image, the cards of the image it holds), so a keyword the HDU lacks comes from the primary.
// Header numbers may use the exponent letter D. A tile-compressed image is read whole rows of tiles
// at a time, so each tile is decoded once; null pixels of a compressed float image read as NaN, as
// a plain file's NaN samples. A tile-compressed image reads as the plain file that the unpacking
// tool writes of it: decoded 8- and 16-bit samples are clamped to their type's range, a 64-bit
// float image is read as floats. A file cut short or damaged (data outside the file, a header cut
// short, tiles outside their heap, gzip streams that do not end, H-compressed tiles of another
// size than their tile) gives no image, before any pixel is read; checksum cards are not checked.
ImageHeader* LoadFITS(const std::string& path, double* scale, ImageMeta* meta);
// The same into another header table of kMaxHeaderCards lines and its count.
ImageHeader* LoadFITS(const std::string& path, double* scale, ImageMeta* meta, std::string* cards, int* cardCount);
// The same with the options' header table, keywords, HDU rule, date rule and error reporting.
ImageHeader* LoadFITS(const std::string& path, double* scale, ImageMeta* meta, const ReaderOptions& options);
// The same, every sample read as int (32-bit images: as their own type) one row per library call and
// converted: the reference that the straight 16-bit read and the reads of many rows at once are
// checked and timed against.
ImageHeader* LoadFITSRowByRow(const std::string& path, double* scale, ImageMeta* meta, const ReaderOptions& options);

// DATE-OBS value as stored ('YYYY-MM-DDThh:mm:ss', quotes included) -> local time;
// UnknownObservationTime() when it cannot be represented.
int64_t ParseFitsDate(const std::string& value);
// The same with `unusable` for a value that gives no representable time.
int64_t ParseFitsDate(const std::string& value, int64_t unusable);

// Altitude value: a decimal number of degrees or sign, degrees, minutes and seconds ('+45 30 00').
double ParseAltitude(const std::string& value);

// Writes plane 0 of a 16-bit image as an unsigned 16-bit FITS file (BITPIX 16, BZERO 32768).
// lineCount 0 adds the correction cards of a flattened image; lineCount > 0 copies `lines` (header
// lines in the g_HeaderCards form) as cards; lineCount < 0 adds nothing. An existing file is
// replaced only when the new one has been written completely, and only when the user may write it.
// Returns 1 on success; 0 on failure, with what failed and why in *failure when given. Shows nothing.
int SaveFITS(const std::string& path, const ImageHeader* image, int lineCount, const std::string* lines,
             SaveFailure* failure = nullptr);

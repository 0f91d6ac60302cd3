/*
 * Feeds a file chunk by chunk into libpng's progressive reader, whose callbacks do the decoding
 * work. readPng owns the PngReader and the loop; start registers the callbacks, and a feed call
 * may run onInfo, onRow and onEnd before it returns. onInfo has to come before the rows, since it
 * checks the size, picks the conversions to four bytes per pixel and sizes the buffer that onRow
 * fills. An error goes through onError, which records the text and jumps back to the setjmp in
 * start or feed.
 */
#include "vorl/resources/Png.h"

#include <png.h>

#include <csetjmp>
#include <memory>
#include <new>

#include "ky/Log.h"
#include "vorl/fs/File.h"
#include "vorl/resources/TextureData.h"

namespace vorl {

namespace {

constexpr size_t kChunkBytes = 16384;

// Lives for one readPng call. libpng's callbacks reach it through the
// progressive pointer; its error callback never returns into libpng but jumps
// back to feed(), so no C++ object may be alive in a frame between the two.
struct PngReader {
    TextureData* target = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;
    // Row starts inside target->data; they hold only as long as that vector is not resized.
    std::vector<png_bytep> rows;
    bool done = false;
    bool ok = true;
    std::string error;
    unsigned char buffer[kChunkBytes];
};

void onError(png_structp png, png_const_charp message)
{
    auto* r = static_cast<PngReader*>(png_get_error_ptr(png));
    r->ok = false;
    r->error = message ? message : "";
    png_longjmp(png, 1);
}

void onWarning(png_structp, png_const_charp message)
{
    KY_LOG(Info) << "Warning reading PNG:" << (message ? message : "");
}

// Sizes the pixels; false when the allocation failed (the caller then stops
// libpng through png_error, outside any C++ scope).
bool prepareTarget(PngReader& r, png_uint_32 width, png_uint_32 height, int colorType)
{
    try {
        TextureData& t = *r.target;
        t.format = (colorType & PNG_COLOR_MASK_ALPHA) ? TF_A8R8G8B8 : TF_X8R8G8B8;
        t.width = int32_t(width);
        t.height = int32_t(height);
        t.mipCount = 1;
        t.srgb = false;
        t.data.assign(size_t(t.dataSize(1)), 0);
        r.rows.resize(height);
        // For width 100, row 3 starts at byte 3 * 100 * 4 = 1200.
        for (png_uint_32 y = 0; y < height; ++y)
            r.rows[y] = t.data.data() + size_t(y) * width * 4;
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

void onInfo(png_structp png, png_infop info)
{
    auto* r = static_cast<PngReader*>(png_get_progressive_ptr(png));
    png_uint_32 width = 0, height = 0;
    int bitDepth = 0, colorType = 0;
    png_get_IHDR(png, info, &width, &height, &bitDepth, &colorType, nullptr, nullptr, nullptr);
    // Multiplied in 64 bits. 16384 x 4096 is exactly 2^26 and passes; 16384 x 16384 is 2^28 and is
    // refused, though each side is within the cap.
    if (uint64_t(width) * height > kMaxPngPixels)
        png_error(png, "image of more pixels than the decode budget");
    // colorType stays the file's own type through the tests below: the calls only register
    // conversions, which png_read_update_info then applies to the row layout.
    if (colorType == PNG_COLOR_TYPE_PALETTE && bitDepth <= 8)
        png_set_palette_to_rgb(png);
    if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8)
        png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS))
        png_set_tRNS_to_alpha(png);
    if (bitDepth == 16)
        png_set_strip_16(png);
    if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(png);
    if (!(colorType & PNG_COLOR_MASK_ALPHA))
        png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    // prepareTarget spaces the rows by width * 4, so with a longer row onRow would write past its
    // slot.
    if (png_get_rowbytes(png, info) != png_size_t(width) * 4)
        png_error(png, "unexpected row size after expansion");
    if (!prepareTarget(*r, width, height, colorType))
        png_error(png, "out of memory for PNG pixels");
}

void onRow(png_structp png, png_bytep newRow, png_uint_32 rowNumber, int)
{
    auto* r = static_cast<PngReader*>(png_get_progressive_ptr(png));
    // For interlaced files libpng passes null for a row the current pass leaves unchanged;
    // combining keeps the pixels of earlier passes.
    if (newRow && rowNumber < r->rows.size())
        png_progressive_combine_row(png, r->rows[rowNumber], newRow);
}

void onEnd(png_structp png, png_infop)
{
    static_cast<PngReader*>(png_get_progressive_ptr(png))->done = true;
}

// The one frame that catches libpng's errors. Nothing here has a destructor.
bool feed(PngReader* r, size_t size)
{
    // Armed again on each call: a jump target is valid only while the function that called setjmp
    // is still running, so the one in start cannot serve here.
    if (setjmp(png_jmpbuf(r->png)))
        return false;
    png_process_data(r->png, r->info, r->buffer, size);
    return true;
}

bool start(PngReader* r)
{
    if (setjmp(png_jmpbuf(r->png)))
        return false;
    png_set_user_limits(r->png, kMaxPngSide, kMaxPngSide);
    png_set_progressive_read_fn(r->png, r, onInfo, onRow, onEnd);
    return true;
}

}  // namespace

// On failure target may already be sized and partly filled, so callers go by ok, not by the data.
PngReadResult readPng(File& file, TextureData& target)
{
    PngReadResult result;
    // On the heap, so that its address stays fixed for the callbacks and its fields keep their
    // values across a jump.
    auto r = std::make_unique<PngReader>();
    r->target = &target;
    r->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, r.get(), onError, onWarning);
    if (!r->png) {
        result.error = "could not allocate png read struct";
        return result;
    }
    r->info = png_create_info_struct(r->png);
    if (!r->info) {
        png_destroy_read_struct(&r->png, nullptr, nullptr);
        result.error = "could not allocate png info struct";
        return result;
    }
    if (start(r.get())) {
        for (;;) {
            int64_t n = file.read(r->buffer, kChunkBytes);
            if (n < 0) {
                result.error = "read failed";
                break;
            }
            // End of file is a success only if onEnd has run; a file cut off earlier fails even
            // when rows arrived.
            if (n == 0) {
                if (r->done) {
                    result.ok = r->ok;
                    result.error = r->error;
                } else {
                    result.error = "premature EOF";
                }
                break;
            }
            if (!feed(r.get(), size_t(n)) || !r->ok) {
                result.error = r->error;
                break;
            }
        }
    } else {
        result.error = r->error;
    }
    png_destroy_read_struct(&r->png, &r->info, nullptr);
    return result;
}

std::string textureFormatName(int32_t format)
{
    if (format >= 0 && format < TF_Count)
        return std::string("TF_") + textureFormatInfo(format).name;
    return "TextureFormat(" + std::to_string(format) + ")";
}

}  // namespace vorl

// The cursor images: PNG files decoded as RGBA and bounded, and the stock
// set the client ships.
#include <gtest/gtest.h>

#include <zlib.h>

#include <memory>
#include <string>
#include <vector>

#include "cmake/TestPaths.h"
#include "client/ui/ClientCursor.h"
#include "vorl/fs/File.h"
#include "vorl/fs/Filesystem.h"

namespace {

// A w x h RGBA PNG of one colour.
std::string png(uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b, uint8_t a)
{
    std::string rows;
    for (uint32_t y = 0; y < h; ++y) {
        // Each row opens with filter type 0, so its pixel bytes stand unchanged; a row takes 1 +
        // 4w bytes, 133 for a width of 33.
        rows.push_back('\0');
        for (uint32_t x = 0; x < w; ++x)
            rows += std::string{char(r), char(g), char(b), char(a)};
    }
    // size goes in as the room available and comes back as the bytes written. compressBound gives
    // the worst case, so the output fits, and the resize drops the unused tail before it can reach
    // the IDAT chunk.
    uLongf size = compressBound(uLong(rows.size()));
    std::string packed(size, '\0');
    compress(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(rows.data()),
             uLong(rows.size()));
    packed.resize(size);
    // PNG stores its integers with the high byte first: 257 becomes 00 00 01 01.
    auto be = [](uint32_t v) { return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; };
    // The length counts the data alone, while the CRC covers the kind and the data.
    auto chunk = [&](const std::string& kind, const std::string& data) {
        const std::string body = kind + data;
        return be(uint32_t(data.size())) + body +
               be(uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
    };
    // The lengths 8 and 5 are explicit because the header's tail holds zero bytes, where a string
    // built from the bare literal would end. That tail sets 8 bits a channel and colour type 6,
    // RGBA.
    return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", be(w) + be(h) + std::string("\x08\x06\0\0\0", 5)) +
           chunk("IDAT", packed) + chunk("IEND", "");
}

TEST(UICursor, ImagesDecodeAsRgbaWithinTheirBounds)
{
    using client::ClientCursorImpl;
    EXPECT_EQ(ClientCursorImpl::cursorPath("icons_command_move"), "/ui/main/shared/img/icons/icons_command_move.png");
    struct Case {
        std::string bytes;
        bool ok;
        int32_t width, height;
    };
    // The bound is on each side, not on the area: 257 x 1 is refused while 256 x 256 passes. The
    // cut at 40 bytes leaves the 8-byte signature, the 25-byte IHDR chunk and 7 bytes of IDAT, so
    // the size is readable but the pixel data is missing.
    const Case kCases[] = {
        {png(33, 17, 10, 20, 30, 128), true, 33, 17},
        {png(256, 256, 1, 2, 3, 4), true, 256, 256},
        {png(257, 1, 1, 2, 3, 4), false, 0, 0},  // above 256 pixels a side
        {png(1, 300, 1, 2, 3, 4), false, 0, 0},
        {"GIF89a not a png", false, 0, 0},
        {png(4, 4, 1, 2, 3, 4).substr(0, 40), false, 0, 0},  // cut short
        {"", false, 0, 0},
    };
    for (const Case& c : kCases) {
        ClientCursorImpl::Image image;
        std::string why;
        const bool ok = ClientCursorImpl::decodeCursor(reinterpret_cast<const uint8_t*>(c.bytes.data()),
                                                       c.bytes.size(), image, why);
        EXPECT_EQ(ok, c.ok) << why;
        if (!ok) {
            EXPECT_FALSE(why.empty());
            continue;
        }
        EXPECT_EQ(image.width, c.width);
        EXPECT_EQ(image.height, c.height);
        ASSERT_EQ(image.pixels.size(), size_t(c.width) * size_t(c.height) * 4);
    }
    ClientCursorImpl::Image image;
    std::string why;
    const std::string one = png(33, 17, 10, 20, 30, 128);
    ASSERT_TRUE(ClientCursorImpl::decodeCursor(reinterpret_cast<const uint8_t*>(one.data()), one.size(), image, why));
    // Four different values expose a swapped channel order, and the half alpha exposes
    // premultiplied colour, which would turn the 10 into 5.
    EXPECT_EQ(std::vector<uint8_t>(image.pixels.begin(), image.pixels.begin() + 4),
              (std::vector<uint8_t>{10, 20, 30, 128}));
}

TEST(UICursor, TheStockCursorsAreThereAs32By32Images)
{
    const char* const kNames[] = {
        "cursor",
        "hover_enemy",
        "hover_friendly",
        "icons_command_assist",
        "icons_command_attack",
        "icons_command_attack_special",
        "icons_command_capture",
        "icons_command_link_gate",
        "icons_command_load",
        "icons_command_mass_teleport",
        "icons_command_move",
        "icons_command_move_special",
        "icons_command_patrol",
        "icons_command_ping",
        "icons_command_reclaim",
        "icons_command_repair",
        "icons_command_unload",
        "icons_command_use",
    };
    ky::Ref<vorl::Filesystem> fs = vorl::createNativeFilesystem(false);
    // The media directory becomes the root, so the paths from cursorPath, which start at /ui,
    // resolve inside the source tree.
    fs->mount(qvtest::sourceDir() + "/client/media", "/", false);
    for (const char* name : kNames) {
        SCOPED_TRACE(name);
        std::unique_ptr<vorl::File> file = fs->open(client::ClientCursorImpl::cursorPath(name), nullptr);
        ASSERT_TRUE(file);
        std::vector<uint8_t> bytes(size_t(file->size()));
        ASSERT_EQ(file->read(bytes.data(), int64_t(bytes.size())), int64_t(bytes.size()));
        client::ClientCursorImpl::Image image;
        std::string why;
        ASSERT_TRUE(client::ClientCursorImpl::decodeCursor(bytes.data(), bytes.size(), image, why)) << why;
        EXPECT_EQ(image.width, 32);
        EXPECT_EQ(image.height, 32);
    }
}

}  // namespace

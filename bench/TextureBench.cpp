// Texture loading beside the libraries it is built on, on the same input:
// the DXT5 import of a 2048² image with its mip chain beside libsquish called
// directly on the same levels (and stb_dxt's time and error on the same
// blocks), readPng beside libpng's simplified reader on four kinds of file,
// and parseVexa of a 64 MB asset beside a memcpy of its bytes.
#include <benchmark/benchmark.h>
#include <png.h>
#include <squish.h>

#include <algorithm>
#include <cstring>

#define STB_DXT_IMPLEMENTATION
#include <stb/stb_dxt.h>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ky/ThreadSafeTaskQueue.h"
#include "vorl/fs/File.h"
#include "vorl/fs/MemoryFilesystemImpl.h"
#include "vorl/fs/Filesystem.h"
#include "vorl/resources/Png.h"
#include "vorl/resources/SettingsFile.h"
#include "vorl/resources/TextureData.h"
#include "vorl/resources/TextureImport.h"
#include "vorl/resources/VexaParser.h"
#include "vorl/resources/VexaResource.h"
#include "vorl/resources/VexaWriter.h"

namespace {

// Smooth colour with noise, so that blocks are neither flat nor random.
std::vector<uint8_t> photoLike(int w, int h)
{
    // The fixed seed gives the same pixels for the same size on every call, so the importer,
    // libsquish and stb_dxt all compress identical input.
    std::mt19937 rng(11);
    std::vector<uint8_t> p(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* q = &p[(size_t(y) * w + x) * 4];
            // The cast wraps sums past 255: at x = 2047 of 2048 the ramp is 254, and noise of 2 or
            // more lands near 0. Blue cannot wrap, as it peaks at 127 + 7.
            q[0] = uint8_t((x * 255) / w + rng() % 16);
            q[1] = uint8_t((y * 255) / h + rng() % 16);
            q[2] = uint8_t(((x ^ y) & 0xFF) / 2 + rng() % 8);
            // Alpha stays within 192 to 255, so the alpha half of a DXT5 block has a gradient to
            // encode too.
            q[3] = uint8_t(255 - (x + y) % 64);
        }
    return p;
}

// An in-memory filesystem layered over the native one. mem is declared last, so its reference is
// dropped before disk's.
struct Memory {
    Memory()
    {
        disk = vorl::createNativeFilesystem(false);
        mem = new vorl::MemoryFilesystemImpl(disk);
    }
    ky::Ref<vorl::Filesystem> disk;
    ky::Ref<vorl::MemoryFilesystemImpl> mem;
};

// A power of two, so each halving in levels() is exact.
constexpr int kSide = 2048;

void BM_ImportDxt5(benchmark::State& state)
{
    Memory m;
    const char settings[] = "texture-format-alpha: dxt5\n";
    // The settings sit at the asset's path plus ".settings", and the - 1 leaves the string's
    // terminating NUL out of the file.
    m.mem->mountMemoryFile("/qv/b.png.settings", settings, sizeof settings - 1);
    ky::ThreadSafeTaskQueue pool;
    vorl::SettingsCache cache(m.mem, pool, false);
    std::vector<uint8_t> image = photoLike(kSide, kSide);
    for (auto _ : state) {
        // The import works on t itself, so each iteration needs an untouched single-level image;
        // copying its 16 MiB is kept off the clock.
        state.PauseTiming();
        vorl::TextureData t;
        t.format = vorl::TF_A8R8G8B8;
        t.width = t.height = kSide;
        t.mipCount = 1;
        t.data = image;
        state.ResumeTiming();
        // The settings lookup lies inside the timed part, together with the import.
        vorl::TextureImportContext ctx{t, cache.getAssetSettings("/qv/b.png"), "/qv/b.png", nullptr};
        vorl::importTexture(ctx);
        benchmark::DoNotOptimize(t.data.data());
    }
    // Runs what is still queued once timing is over; the loop above never drains this queue
    // itself.
    pool.run();
}
BENCHMARK(BM_ImportDxt5)->Unit(benchmark::kMillisecond)->Iterations(2);

// The same levels, made beforehand, each compressed by libsquish directly.
std::vector<std::pair<int, std::vector<uint8_t>>> levels()
{
    std::vector<std::pair<int, std::vector<uint8_t>>> out;
    std::vector<uint8_t> p = photoLike(kSide, kSide);
    int w = kSide, h = kSide;
    // One side length describes a level because the image is square.
    out.push_back({w, p});
    // Ends after the 2x2 level, so 2048 gives 11 levels and no 1x1. The halving calls must update
    // w and h for the loop to finish.
    while (w > 2) {
        vorl::halveWidth(p.data(), w, h);
        vorl::halveHeight(p.data(), w, h);
        // The halved level sits at the front of p, which keeps its full size, so only the first w
        // * h * 4 bytes are copied: 4 MiB of 16 after the first pass.
        out.push_back({w, std::vector<uint8_t>(p.begin(), p.begin() + size_t(w) * h * 4)});
    }
    return out;
}

void BM_SquishDxt5Direct(benchmark::State& state)
{
    auto ls = levels();
    // DXT5 takes 16 bytes per 4x4 block, or one byte per pixel. The whole chain needs about 4/3 of
    // the top level's 4 MiB, which fits in these 8 MiB.
    std::vector<uint8_t> out(size_t(kSide) * kSide * 2);
    for (auto _ : state) {
        size_t offset = 0;
        for (auto& [side, pixels] : ls) {
            squish::CompressImage(pixels.data(), side, side, out.data() + offset, squish::kDxt5);
            offset += size_t(squish::GetStorageRequirements(side, side, squish::kDxt5));
        }
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_SquishDxt5Direct)->Unit(benchmark::kMillisecond)->Iterations(2);

// Squared error per channel sample of a DXT5 encoding, decoded by libsquish.
double meanSquaredError(const std::vector<uint8_t>& pixels, int side, const std::vector<uint8_t>& blocks)
{
    // Expects tightly packed RGBA, four bytes per pixel, the layout libsquish decodes to.
    std::vector<uint8_t> back(pixels.size());
    squish::DecompressImage(back.data(), side, side, blocks.data(), squish::kDxt5);
    double sum = 0;
    for (size_t i = 0; i < pixels.size(); ++i) {
        double d = double(pixels[i]) - back[i];
        sum += d * d;
    }
    // Alpha counts as much as each colour channel; an error of 2 in every sample gives 4. pixels
    // must not be empty, or this divides zero by zero.
    return sum / double(pixels.size());
}

void BM_StbDxt5SameBlocks(benchmark::State& state)
{
    auto ls = levels();
    // One output per level, kept beyond the loop so that the top level can be decoded for its
    // error afterwards.
    std::vector<std::vector<uint8_t>> outs;
    for (auto& [side, pixels] : ls)
        outs.emplace_back(size_t(squish::GetStorageRequirements(side, side, squish::kDxt5)));
    for (auto _ : state) {
        for (size_t l = 0; l < ls.size(); ++l) {
            int side = ls[l].first;
            const std::vector<uint8_t>& p = ls[l].second;
            uint8_t* o = outs[l].data();
            // Rounds up to whole blocks: side 2 gives (2 + 3) / 4 = 1 block.
            for (int by = 0; by < (side + 3) / 4; ++by)
                for (int bx = 0; bx < (side + 3) / 4; ++bx) {
                    uint8_t block[64];
                    for (int y = 0; y < 4; ++y)
                        for (int x = 0; x < 4; ++x) {
                            // Repeats the last column and row where a block overhangs the image:
                            // at side 2, x = 2 and 3 both read column 1.
                            int sx = std::min(bx * 4 + x, side - 1), sy = std::min(by * 4 + y, side - 1);
                            std::memcpy(block + (y * 4 + x) * 4, &p[(size_t(sy) * side + sx) * 4], 4);
                        }
                    // The 1 asks for an alpha block as well, which makes the output 16 bytes, the
                    // step o takes next.
                    stb_compress_dxt_block(o, block, 1, STB_DXT_HIGHQUAL);
                    o += 16;
                }
        }
        benchmark::DoNotOptimize(outs[0].data());
    }
    // Both errors are measured after timing and on the 2048 level only, from the same source
    // pixels.
    std::vector<uint8_t> squished(outs[0].size());
    squish::CompressImage(ls[0].second.data(), kSide, kSide, squished.data(), squish::kDxt5);
    state.counters["mse_stb"] = meanSquaredError(ls[0].second, kSide, outs[0]);
    state.counters["mse_squish"] = meanSquaredError(ls[0].second, kSide, squished);
}
BENCHMARK(BM_StbDxt5SameBlocks)->Unit(benchmark::kMillisecond)->Iterations(2);

// Makes a 512x512 PNG in memory. kind indexes kKinds: 0 is RGBA, 1 palette with alpha, 2 16-bit
// grey, 3 interlaced RGBA.
std::string encode(int kind)
{
    const int w = 512, h = 512;
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep d, png_size_t n) {
            static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<char*>(d), n);
        },
        nullptr);
    int colorType = kind == 1 ? PNG_COLOR_TYPE_PALETTE : kind == 2 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGBA;
    int depth = kind == 2 ? 16 : 8;
    png_set_IHDR(png, info, w, h, depth, colorType, kind == 3 ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> palette(256);
    std::vector<uint8_t> alpha(256);
    for (int i = 0; i < 256; ++i) {
        palette[size_t(i)] = {uint8_t(i), uint8_t(255 - i), uint8_t(i * 3)};
        alpha[size_t(i)] = uint8_t(i);
    }
    if (kind == 1) {
        // Palette and transparency must be set before png_write_info, which writes the header
        // chunks ahead of the pixels.
        png_set_PLTE(png, info, palette.data(), 256);
        png_set_tRNS(png, info, alpha.data(), 256, nullptr);
    }
    png_write_info(png, info);
    std::vector<uint8_t> pixels = photoLike(w, h);
    // Rows take 512, 1024 or 2048 bytes, so the narrower kinds use only the front of the RGBA
    // buffer as raw samples. Any byte is a valid index, as the palette has 256 entries.
    size_t rowBytes = kind == 1 ? w : kind == 2 ? w * 2 : w * 4;
    std::vector<png_bytep> rows;
    for (int y = 0; y < h; ++y)
        rows.push_back(pixels.data() + size_t(y) * rowBytes);
    // Takes all rows at once because Adam7 goes over the image in several passes, which this call
    // handles itself.
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// The order must match the kinds in encode(), since the benchmark argument indexes both.
const char* const kKinds[] = {"rgba", "palette_trns", "gray16", "interlaced"};

void BM_ReadPng(benchmark::State& state)
{
    std::string bytes = encode(int(state.range(0)));
    Memory m;
    m.mem->mountMemoryFile("/qv/t.png", bytes.data(), bytes.size());
    for (auto _ : state) {
        // Opened anew in each iteration, so the open is part of the measured time.
        std::unique_ptr<vorl::File> f = m.mem->open("/qv/t.png", nullptr);
        vorl::TextureData t;
        if (!vorl::readPng(*f, t).ok)
            state.SkipWithError("readPng failed");
        benchmark::DoNotOptimize(t.data.data());
    }
    state.SetLabel(kKinds[state.range(0)]);
}
BENCHMARK(BM_ReadPng)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

void BM_LibpngSimplified(benchmark::State& state)
{
    std::string bytes = encode(int(state.range(0)));
    for (auto _ : state) {
        png_image image;
        // libpng requires a zeroed png_image with its version set before reading begins.
        std::memset(&image, 0, sizeof image);
        image.version = PNG_IMAGE_VERSION;
        png_image_begin_read_from_memory(&image, bytes.data(), bytes.size());
        // Set after the header is read, which fills in the file's own format, and before
        // PNG_IMAGE_SIZE, which depends on it: 512 * 512 * 4 bytes here. 16-bit grey is thus
        // converted to 8-bit RGBA.
        image.format = PNG_FORMAT_RGBA;
        std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
        png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr);
        benchmark::DoNotOptimize(pixels.data());
    }
    state.SetLabel(kKinds[state.range(0)]);
}
BENCHMARK(BM_LibpngSimplified)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// About 64 MB: vertex buffers of 1 MiB each and a few large textures.
std::vector<uint8_t> bigVexa()
{
    ky::Ref<vorl::VexaResource> r(new vorl::VexaResource);
    for (int i = 0; i < 48; ++i) {
        auto vb = std::make_unique<vorl::VexaVertexBuffer>();
        vb->format = 5;
        vb->count = 32768;
        // 1 MiB over 32768 vertices is 32 bytes each; change count and size together.
        vb->data.assign(size_t(1) << 20, uint8_t(i));
        r->vertexBuffers.push_back(std::move(vb));
    }
    for (int i = 0; i < 4; ++i) {
        auto t = std::make_unique<vorl::VexaTexture>();
        t->name = "t" + std::to_string(i);
        t->data.format = vorl::TF_A8R8G8B8;
        t->data.width = t->data.height = 1024;
        t->data.mipCount = 1;
        // 1024 * 1024 pixels of four bytes fill exactly these 4 MiB. Four textures and 48 vertex
        // buffers add up to 64 MiB.
        t->data.data.assign(size_t(4) << 20, uint8_t(i));
        r->textures.push_back(std::move(t));
    }
    return vorl::writeVexa(*r);
}

void BM_ParseVexa(benchmark::State& state)
{
    std::vector<uint8_t> file = bigVexa();
    for (auto _ : state) {
        // Each parse fills a new resource, so creating it is timed too.
        ky::Ref<vorl::VexaResource> r(new vorl::VexaResource);
        vorl::parseVexa(*r, file.data(), file.size(), false);
        benchmark::DoNotOptimize(r.get());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(file.size()));
}
BENCHMARK(BM_ParseVexa)->Unit(benchmark::kMillisecond);

void BM_MemcpyVexaBytes(benchmark::State& state)
{
    std::vector<uint8_t> file = bigVexa();
    for (auto _ : state) {
        // The vector is allocated and zero-filled inside the timed loop, so this row covers more
        // than the bare copy.
        std::vector<uint8_t> copy(file.size());
        std::memcpy(copy.data(), file.data(), file.size());
        benchmark::DoNotOptimize(copy.data());
    }
    // Counts the same file size as BM_ParseVexa, so the two throughputs compare directly.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(file.size()));
}
BENCHMARK(BM_MemcpyVexaBytes)->Unit(benchmark::kMillisecond);

}  // namespace

// Defines main, so it has to stand outside the namespace.
BENCHMARK_MAIN();

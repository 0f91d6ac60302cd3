// What hostile content costs before a budget refuses it, beside the reader
// the refusal rides on, on the same bytes:
//   BM_AmplifiedModelRefused: a Vexa file under 10 MB naming one mesh of
//         16,384 triangles from 60,000 bindings (the format's tables stop at
//         65,535): nearly a billion triangles once expanded, parsed and
//         handed to the navigation-mesh
//         extraction, which refuses it from its counts. Anchor:
//         BM_AmplifiedModelParseOnly, parseVexa of the same file alone.
//   BM_PngBombRefused: a 1 MB PNG of 16384 x 16384 black pixels (1 GiB
//         decoded), refused by readPng from its header. Anchor:
//         BM_PngBombLibpngHeader, libpng reading the same file's header
//         (png_read_info) and nothing more.
// Counters: "fileMiB", the input's size; "peakGrowthMiB", the growth of the
// process's peak resident set over the run (reset before it), which the
// goal holds under 512 MiB; the times are the refusal's cost, held under 1 s.
#include <benchmark/benchmark.h>
#include <png.h>
#include <zlib.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "ky/Ref.h"
#include "specs/NavCollisionMesh.h"
#include "specs/tests/ModelTestUtil.h"
#include "vorl/fs/File.h"
#include "vorl/fs/Filesystem.h"
#include "vorl/fs/MemoryFilesystemImpl.h"
#include "vorl/resources/Png.h"
#include "vorl/resources/TextureData.h"
#include "vorl/resources/VexaParser.h"
#include "vorl/resources/VexaResource.h"
#include "vorl/resources/VexaWriter.h"

namespace {

void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

double statusMiB(const char* key)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(key);
    while (std::getline(status, line))
        if (line.compare(0, n, key) == 0)
            return std::stod(line.substr(n)) / 1024.0;
    return 0;
}

const std::vector<uint8_t>& amplifiedModel()
{
    static const std::vector<uint8_t> file = [] {
        spectest::TestPart part = spectest::quad(1, 0);
        part.indices.clear();
        for (int t = 0; t < 16384; ++t)
            part.indices.insert(part.indices.end(), {0, 1, 2});
        part.ranges = {{0, 16384}};
        ky::Ref<vorl::VexaResource> r(new vorl::VexaResource);
        spectest::addModel(*r, {"bomb_nav", {part}});
        vorl::VexaModel& model = *r->models[0];
        model.bindings[0].name = "b";
        while (model.bindings.size() < 60000)
            model.bindings.push_back(model.bindings[0]);
        return vorl::writeVexa(*r);
    }();
    return file;
}

void BM_AmplifiedModelRefused(benchmark::State& state)
{
    const std::vector<uint8_t>& file = amplifiedModel();
    resetPeak();
    const double before = statusMiB("VmRSS:");
    size_t kept = 0;
    for (auto _ : state) {
        ky::Ref<vorl::VexaResource> r(new vorl::VexaResource);
        vorl::parseVexa(*r, file.data(), file.size(), true);
        const NavCollisionMeshData d = extractNavCollisionMesh(*r->models.at(0));
        kept += d.indices.size();
    }
    if (kept != 0)
        state.SkipWithError("the amplified model was not refused");
    state.counters["fileMiB"] = double(file.size()) / 1048576.0;
    state.counters["peakGrowthMiB"] = statusMiB("VmHWM:") - before;
}
BENCHMARK(BM_AmplifiedModelRefused)->Unit(benchmark::kMillisecond);

void BM_AmplifiedModelParseOnly(benchmark::State& state)
{
    const std::vector<uint8_t>& file = amplifiedModel();
    resetPeak();
    const double before = statusMiB("VmRSS:");
    for (auto _ : state) {
        ky::Ref<vorl::VexaResource> r(new vorl::VexaResource);
        vorl::parseVexa(*r, file.data(), file.size(), true);
        benchmark::DoNotOptimize(r.get());
    }
    state.counters["fileMiB"] = double(file.size()) / 1048576.0;
    state.counters["peakGrowthMiB"] = statusMiB("VmHWM:") - before;
}
BENCHMARK(BM_AmplifiedModelParseOnly)->Unit(benchmark::kMillisecond);

void appendChunk(std::string& png, const char* type, const std::string& data)
{
    auto be32 = [&](uint32_t v) {
        for (int i = 3; i >= 0; --i)
            png.push_back(char(v >> (8 * i)));
    };
    be32(uint32_t(data.size()));
    const std::string body = std::string(type, 4) + data;
    png += body;
    be32(uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
}

// 16384 x 16384 RGBA, every row filter 0 and black: deflated as it is made.
const std::string& pngBomb()
{
    static const std::string file = [] {
        const uint32_t side = vorl::kMaxPngSide;
        std::string png("\x89PNG\r\n\x1a\n", 8);
        std::string ihdr;
        for (uint32_t v : {side, side})
            for (int i = 3; i >= 0; --i)
                ihdr.push_back(char(v >> (8 * i)));
        ihdr += std::string("\x08\x06\x00\x00\x00", 5);  // 8 bits, RGBA, deflate, no filter, no interlace
        appendChunk(png, "IHDR", ihdr);
        z_stream z{};
        deflateInit(&z, 9);
        std::vector<uint8_t> row(1 + size_t(side) * 4, 0);
        std::string idat;
        std::vector<uint8_t> out(1 << 16);
        for (uint32_t y = 0; y <= side; ++y) {
            z.next_in = row.data();
            z.avail_in = y < side ? uInt(row.size()) : 0;
            const int flush = y < side ? Z_NO_FLUSH : Z_FINISH;
            do {
                z.next_out = out.data();
                z.avail_out = uInt(out.size());
                deflate(&z, flush);
                idat.append(reinterpret_cast<const char*>(out.data()), out.size() - z.avail_out);
            } while (z.avail_out == 0);
        }
        deflateEnd(&z);
        appendChunk(png, "IDAT", idat);
        appendChunk(png, "IEND", "");
        return png;
    }();
    return file;
}

void BM_PngBombRefused(benchmark::State& state)
{
    const std::string& file = pngBomb();
    ky::Ref<vorl::Filesystem> disk(vorl::createNativeFilesystem(false));
    ky::Ref<vorl::MemoryFilesystemImpl> mem(new vorl::MemoryFilesystemImpl(disk));
    mem->mountMemoryFile("/qv/bomb.png", file.data(), file.size());
    resetPeak();
    const double before = statusMiB("VmRSS:");
    for (auto _ : state) {
        std::unique_ptr<vorl::File> f = mem->open("/qv/bomb.png", nullptr);
        vorl::TextureData t;
        const vorl::PngReadResult r = vorl::readPng(*f, t);
        if (r.ok || !t.data.empty())
            state.SkipWithError("the bomb was decoded");
    }
    state.counters["fileMiB"] = double(file.size()) / 1048576.0;
    state.counters["peakGrowthMiB"] = statusMiB("VmHWM:") - before;
}
BENCHMARK(BM_PngBombRefused)->Unit(benchmark::kMicrosecond);

void BM_PngBombLibpngHeader(benchmark::State& state)
{
    const std::string& file = pngBomb();
    for (auto _ : state) {
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        png_image_begin_read_from_memory(&image, file.data(), file.size());
        benchmark::DoNotOptimize(image.width);
        png_image_free(&image);
    }
    state.counters["fileMiB"] = double(file.size()) / 1048576.0;
}
BENCHMARK(BM_PngBombLibpngHeader)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

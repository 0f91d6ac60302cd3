// Packing a 32 MiB server mod (32 files of 1 MiB, spec-like text with some
// noise) into its compressed bundle package, beside the same files read
// with std::ifstream and compressed with LZ4_compress_default: the packer
// should cost no more than the reads and LZ4 themselves plus its
// bookkeeping (listing, path checks, the entries).
#include <benchmark/benchmark.h>
#include <lz4.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "client/online/LocalMods.h"
#include "trelproto/records/ModFileData.h"
#include "vorl/fs/Filesystem.h"
#include "vorl/resources/ModCollectionImpl.h"

namespace {

namespace fs = std::filesystem;

// Two benchmarks work on one shared directory of generated files, built on the first call to
// tree() and removed when the program exits. Construction writes the files, mounts the directory
// and loads the mod collection before either timing loop starts. One loop then packs through the
// loaded collection while the other reads the same paths directly, and both report throughput over
// uncompressed bytes plus a compressed-to-raw ratio.
constexpr int kFiles = 32;
constexpr size_t kFileBytes = 1 << 20;

struct ModTree {
    ModTree()
    {
        // The fixed seed yields the same text on each run, so ratios stay comparable between runs.
        std::mt19937 rng(11);
        const std::string record = R"({"unit_types": ["/qv/units/land/tank/tank.json"], "health": 900, "speed": 12.5},)";
        fs::create_directories(root / "m" / "qv" / "units");
        std::ofstream(root / "m" / "modinfo.json")
            << R"({"identifier": "bench", "context": "server", "display_name": "B", "author": "A", "version": "1"})";
        std::ofstream(root / "mods.json") << R"({"mount_order": ["*"]})";
        for (int i = 0; i < kFiles; ++i) {
            std::string text;
            while (text.size() < kFileBytes) {
                text += record;
                text += std::to_string(rng());
            }
            // The loop stops only after passing the limit, so the tail is cut, possibly
            // mid-record, to exactly 1,048,576 bytes. The throughput and ratio sums rely on that
            // size.
            text.resize(kFileBytes);
            const fs::path p = root / "m" / "qv" / "units" / ("u" + std::to_string(i) + ".json");
            // The temporary stream closes at the end of the statement, so the file is fully
            // written before the collection is loaded.
            std::ofstream(p, std::ios::binary) << text;
            paths.push_back(p);
        }
        filesystem = vorl::createNativeFilesystem(false);
        filesystem->mount(root.string(), "/server_mods/", false);
        mods = modutil::LoadedLocalModCollection::load(*filesystem, {"/server_mods/"}, "/server_mods/mods.json",
                                                       "server");
    }
    ~ModTree()
    {
        // The error_code overload reports a failed removal without throwing from the destructor.
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    // This initializer runs before the constructor body, which already needs the path; the random
    // suffix keeps concurrent runs apart.
    fs::path root = fs::temp_directory_path() / ("qvmodbench-" + std::to_string(std::random_device()()));
    std::vector<fs::path> paths;
    ky::Ref<vorl::Filesystem> filesystem;
    std::shared_ptr<modutil::LoadedLocalModCollection> mods;
};

ModTree& tree()
{
    static ModTree t;
    return t;
}

void BM_PackModCompressed(benchmark::State& state)
{
    ModTree& t = tree();
    size_t packed = 0;
    for (auto _ : state) {
        auto remote = t.mods->makeRemoteModCollection(*t.filesystem, true);
        // Reset on each pass, so the ratio covers one packing: 8 MiB of entries out of 32 MiB
        // gives 0.25.
        packed = 0;
        for (const ModFileDataEntry& e : remote->getPackages().at(0).entries)
            packed += e.fileBytes.size();
        benchmark::DoNotOptimize(packed);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kFiles * int64_t(kFileBytes));
    state.counters["ratio"] = double(packed) / double(kFiles * kFileBytes);
}

void BM_Lz4CompressDefault(benchmark::State& state)
{
    ModTree& t = tree();
    size_t packed = 0;
    for (auto _ : state) {
        packed = 0;
        for (const fs::path& p : t.paths) {
            std::ifstream in(p, std::ios::binary);
            std::string bytes(size_t(fs::file_size(p)), '\0');
            in.read(bytes.data(), std::streamsize(bytes.size()));
            // The worst-case bound, 1,052,704 bytes for a 1 MiB file, means compression cannot
            // fail for lack of room, which would return 0 and lower the ratio.
            std::vector<char> out(size_t(LZ4_compressBound(int(bytes.size()))));
            packed += size_t(LZ4_compress_default(bytes.data(), out.data(), int(bytes.size()), int(out.size())));
        }
        benchmark::DoNotOptimize(packed);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kFiles * int64_t(kFileBytes));
    state.counters["ratio"] = double(packed) / double(kFiles * kFileBytes);
}

BENCHMARK(BM_PackModCompressed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lz4CompressDefault)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

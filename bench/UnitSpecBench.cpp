// Unit specs and the unit-type database.
//   Load: 300 generated unit specs, each at the end of a chain of three
//         base_spec levels (leaf -> group -> family -> root), with a weapon
//         and a build arm, their ammunition, and inline and shared sub-specs,
//         loaded through the spec library with loadUnitSpec on this thread.
//         Cold: a fresh library each iteration; warm: every request a hit.
//         Beside them, RapidJSON reads and parses the same files (the four of
//         each chain, the tools and the ammunition): the floor of a cold load.
//   Expressions: evalExpressionCached hits from 1 and 8 threads on one
//         database, beside a bare std::unordered_map<std::string, ...> find
//         of the same key. The 8-thread figure is the contended one: every
//         evaluation takes the database's lock.
#include <benchmark/benchmark.h>

#include <rapidjson/document.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "ky/Ref.h"
#include "ky/ThreadSafeTaskQueue.h"
#include "specs/UnitSpec.h"
#include "specs/UnitTypeDB.h"
#include "vorl/fs/Filesystem.h"
#include "vorl/resources/SpecLib.h"

namespace {

// The counts nest: 300 units over 30 groups puts ten units on each group, 30 groups over 10
// families puts three on each family, and 10 families over 3 roots leaves root 0 with four
// families and the other two with three. With 20 weapons, each is shared by fifteen units.
constexpr int kUnits = 300;
constexpr int kGroups = 30;
constexpr int kFamilies = 10;
constexpr int kRoots = 3;
constexpr int kTools = 20;

// JSON array text, spliced as it stands into the family files. Ten families index it modulo 6, so
// the first four sets are used twice; that 6 has to follow the number of entries here.
const char* kTypeSets[] = {
    R"(["Mobile", "Land", "Tank", "Basic"])",     R"(["Mobile", "Land", "Bot", "Advanced"])",
    R"(["Mobile", "Air", "Fighter", "Basic"])",   R"(["Structure", "Defense", "Advanced"])",
    R"(["Mobile", "Fabber", "Land", "Basic"])",   R"(["Commander", "Mobile", "Land", "Fabber"])",
};

// The generated files on disk: the constructor writes them all and the destructor removes the
// directory.
struct Content {
    Content()
    {
        // The random suffix gives each process its own directory, while the fixed seed below keeps
        // the generated numbers the same from run to run.
        std::random_device rd;
        dir = std::filesystem::temp_directory_path() / ("qv-unitspec-bench-" + std::to_string(rd()));
        std::mt19937 rng(7);
        // Makes a JSON number from two integers: 12 and 5 give "12.5", not "12.05". The whole part
        // never gets a leading zero, which JSON would reject.
        auto num = [&] { return std::to_string(int(rng() % 1000)) + "." + std::to_string(int(rng() % 100)); };
        for (int i = 0; i < kTools; ++i) {
            write("/qv/ammo/ammo_" + std::to_string(i) + ".json",
                  "{\"damage\": " + num() + ", \"initial_velocity\": " + num() + ", \"max_velocity\": " + num() +
                      ", \"lifetime\": 5, \"splash_radius\": 4, \"physics\": {\"radius\": 0.5}}");
            write("/qv/tools/weapon_" + std::to_string(i) + ".json",
                  "{\"tool_type\": \"Weapon\", \"ammo_id\": \"/qv/ammo/ammo_" + std::to_string(i) +
                      ".json\", \"max_range\": " + num() + ", \"rate_of_fire\": 2, \"ammo_capacity\": 10, "
                      "\"target_layers\": [\"WL_LandHorizontal\", \"WL_WaterSurface\"], \"pitch_range\": 60}");
        }
        write("/qv/tools/arm.json", R"({"tool_type": "BuildArm", "max_range": 20, "construction_demand":
            {"energy": 100, "metal": 5}})");
        // One file named by every family, so a single library meets the same sub-spec through many
        // chains.
        write("/qv/shared/factory.json", R"({"store_units": false, "spawn_points": ["a", "b"]})");
        for (int i = 0; i < kRoots; ++i)
            write(root(i), "{\"max_health\": " + num() + ", \"physics\": {\"radius\": 3, \"type\": \"Mobile\"}, "
                               "\"recon\": {\"observer\": {\"items\": [{\"layer\": \"surface_and_air\", "
                               "\"channel\": \"sight\", \"radius\": 100}]}}, \"command_caps\": [\"ORDER_Move\", "
                               "\"ORDER_Patrol\", \"ORDER_Attack\"], \"events\": {\"fired\": {\"effect_spec\": "
                               "\"/qv/fx/fire.json\"}}, \"wreckage\": {\"collision_types\": [\"Mobile\"]}}");
        for (int i = 0; i < kFamilies; ++i)
            write(family(i), "{\"base_spec\": \"" + root(i % kRoots) + "\", \"unit_types\": " +
                                 kTypeSets[i % 6] + ", \"consumption\": {\"energy\": " + num() +
                                 "}, \"death_weapon\": {\"ground_ammo_spec\": \"/qv/ammo/ammo_0.json\"}, "
                                 "\"factory\": \"/qv/shared/factory.json\"}");
        for (int i = 0; i < kGroups; ++i)
            write(group(i), "{\"base_spec\": \"" + family(i % kFamilies) + "\", \"mesh_bounds\": [" + num() + ", " +
                                num() + ", 4], \"transportable\": {\"size\": 1}, \"display_group\": " +
                                std::to_string(i) + "}");
        std::string list = "{\"units\": [";
        for (int i = 0; i < kUnits; ++i) {
            std::string weapon = "/qv/tools/weapon_" + std::to_string(i % kTools) + ".json";
            // max_health is written here and in the root, so each chain carries that key at both
            // of its ends.
            write(leaf(i), "{\"base_spec\": \"" + group(i % kGroups) + "\", \"display_name\": \"Unit " +
                               std::to_string(i) + "\", \"description\": \"generated\", \"max_health\": " + num() +
                               ", \"tools\": [{\"spec_id\": \"" + weapon +
                               "\", \"muzzle_bone\": [\"m0\", \"m1\"], \"primary_weapon\": true}, "
                               "{\"spec_id\": \"/qv/tools/arm.json\"}], \"shield\": {\"radius\": 40}}");
            // The remainders must repeat those used when the files were written. Unit 47 takes
            // group 17, family 7, root 1, weapon 7 and ammo 7. Shared files are listed again for
            // every unit that uses them, giving 1800 entries for 300 units.
            chains.push_back({leaf(i), group(i % kGroups), family(i % kGroups % kFamilies),
                              root(i % kGroups % kFamilies % kRoots), weapon,
                              "/qv/ammo/ammo_" + std::to_string(i % kTools) + ".json"});
            list += (i ? ", \"" : "\"") + leaf(i) + "\"";
        }
        write("/qv/units/unit_list.json", list + "]}");
    }
    ~Content()
    {
        // The error_code overload reports failure without throwing, since an exception leaving a
        // destructor would end the program.
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    static std::string leaf(int i) { return "/qv/units/u" + std::to_string(i) + ".json"; }
    static std::string group(int i) { return "/qv/base/group_" + std::to_string(i) + ".json"; }
    static std::string family(int i) { return "/qv/base/family_" + std::to_string(i) + ".json"; }
    static std::string root(int i) { return "/qv/base/root_" + std::to_string(i) + ".json"; }
    // Takes a path in the form the specs use, starting with a slash. The slash is cut off because
    // joining an absolute path to dir would replace dir instead of extending it. The stream is a
    // temporary, so the file is flushed and closed before the call returns.
    void write(const std::string& path, const std::string& text)
    {
        auto p = dir / path.substr(1);
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
    }

    std::filesystem::path dir;
    std::vector<std::vector<std::string>> chains;  // the files each unit reads
};

Content& content()
{
    // Built on first use and destroyed at exit. A static whose constructor calls content(), as
    // DbSetup's does through Setup, finishes construction later and so is destroyed first, while
    // the files still exist.
    static Content c;
    return c;
}

struct Setup {
    Setup() : disk(vorl::createNativeFilesystem(false))
    {
        // With the directory mounted at the root, "/qv/units/u0.json" names the file that write()
        // put at qv/units/u0.json below it.
        disk->mount(content().dir.string(), "/", false);
    }
    std::unique_ptr<vorl::SpecLib> library()
    {
        // Each call makes a separate library over the same disk and pool. Callers declare it after
        // their Setup, so it is destroyed before both.
        return std::make_unique<vorl::SpecLib>(disk, nullptr, nullptr, nullptr, nullptr, pool, nullptr);
    }
    ky::ThreadSafeTaskQueue pool;
    ky::Ref<vorl::Filesystem> disk;
};

void loadAll(vorl::SpecLib& lib, benchmark::State& state)
{
    // A failure marks the run as skipped but does not leave this loop, so the remaining units are
    // still requested.
    for (int i = 0; i < kUnits; ++i)
        if (!loadUnitSpec(lib, Content::leaf(i), "bench"))
            state.SkipWithError("a unit spec failed to load");
}

void BM_UnitSpecsCold(benchmark::State& state)
{
    Setup setup;
    for (auto _ : state) {
        // The library is destroyed at the end of each pass, so its teardown is timed along with
        // the loads. The mount stays outside the loop.
        auto lib = setup.library();
        loadAll(*lib, state);
    }
    state.SetItemsProcessed(state.iterations() * kUnits);
}

void BM_UnitSpecsWarm(benchmark::State& state)
{
    Setup setup;
    auto lib = setup.library();
    // Fills the library before timing starts.
    loadAll(*lib, state);
    for (auto _ : state)
        loadAll(*lib, state);
    state.SetItemsProcessed(state.iterations() * kUnits);
}

void BM_RapidJsonSameFiles(benchmark::State& state)
{
    // Fetched before the loop so that generating the files is never timed.
    const Content& c = content();
    for (auto _ : state) {
        for (const auto& files : c.chains)
            for (const std::string& path : files) {
                std::ifstream in(c.dir / path.substr(1), std::ios::binary);
                std::stringstream text;
                text << in.rdbuf();
                rapidjson::Document doc;
                doc.Parse(text.str().c_str());
                benchmark::DoNotOptimize(doc.IsObject());
            }
    }
    // Counts units, not files, so the rate compares directly with the spec library's.
    state.SetItemsProcessed(state.iterations() * kUnits);
}

const char* kExpression = "Mobile & Land - Commander | Structure & Defense";

struct DbSetup {
    // Members are initialised in declaration order, which must stay setup, lib, db: the library
    // needs the disk and pool, and the database needs the library.
    DbSetup() : lib(setup.library()), db(*lib, "/qv/units/unit_list.json", setup.pool)
    {
        // The first evaluation happens here, so the timed calls find a cached result.
        db.evalExpressionCached(kExpression);
    }
    Setup setup;
    std::unique_ptr<vorl::SpecLib> lib;
    UnitTypeDB db;
};

DbSetup& dbSetup()
{
    // With 8 threads the first to arrive builds this and the others wait, as the language
    // guarantees for local statics.
    static DbSetup s;
    return s;
}

void BM_EvalExpressionCachedHit(benchmark::State& state)
{
    UnitTypeDB& db = dbSetup().db;
    for (auto _ : state)
        benchmark::DoNotOptimize(&db.evalExpressionCached(kExpression));
}

void BM_UnorderedMapFind(benchmark::State& state)
{
    // Shared by all the threads without a lock, since after construction it is only read. The key
    // is inserted here, so the find below always succeeds and its iterator can be dereferenced.
    static const std::unordered_map<std::string, UnitSpecSet> map = [] {
        std::unordered_map<std::string, UnitSpecSet> m;
        m.emplace("", UnitSpecSet());
        m.emplace(kExpression, dbSetup().db.evalExpressionCached(kExpression));
        return m;
    }();
    ky::StringRange text(kExpression);
    for (auto _ : state) {
        auto it = map.find(text.toString());  // the key is a copy, as the database makes one
        benchmark::DoNotOptimize(&it->second);
    }
}

}  // namespace

BENCHMARK(BM_UnitSpecsCold)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnitSpecsWarm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RapidJsonSameFiles)->Unit(benchmark::kMillisecond);
// Both lookups run at the same thread counts, so each database figure has a map figure to stand
// against.
BENCHMARK(BM_EvalExpressionCachedHit)->Threads(1)->Threads(8);
BENCHMARK(BM_UnorderedMapFind)->Threads(1)->Threads(8);

BENCHMARK_MAIN();

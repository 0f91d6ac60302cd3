// Loads arbitrary bytes as spec files through the spec library: the input is
// split at NUL bytes into the files /f0.json, /f1.json, ... (at most 6), and
// /f0.json is requested with two spec types. The parse walks "sub" members
// (paths or inline specs) and "subs" arrays, so base_spec chains, loops,
// self-requests, anonymous specs and change reloads are all reachable.
// Logging a failure is fine; crashing, hanging or leaking a spec is not.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "ky/Json.h"
#include "ky/Ref.h"
#include "ky/ThreadSafeTaskQueue.h"
#include "vorl/fs/MemoryFilesystemImpl.h"
#include "vorl/resources/SpecLib.h"
#include "vorl/fs/posix/PosixFilesystem.h"

namespace {

struct FuzzSpec {
    void parse(ky::StringRange path, const ky::Json& json, vorl::SpecLib& lib,
               ky::RefNoCount<vorl::ChangeWatcher> watcher)
    {
        if (json.get("fail").toBool())
            throw std::runtime_error("asked to fail");
        lib.getFromJson<FuzzSpec>(path, json.get("sub"), watcher);
        ky::Json subs = json.get("subs");
        for (uint64_t i = 0; i < subs.size() && i < 8; ++i)
            lib.getFromJson<FuzzSpec>(path, subs.at(i), watcher);
        value = json.get("v").toNumber();
    }
    double value = 0;
};

struct OtherSpec {
    void parse(ky::StringRange, const ky::Json& json, vorl::SpecLib&, ky::RefNoCount<vorl::ChangeWatcher>)
    {
        name = json.get("name").toString();
    }
    std::string name;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ky::Ref<vorl::PosixFilesystem> disk(new vorl::PosixFilesystem(false));
    ky::Ref<vorl::MemoryFilesystemImpl> mem(new vorl::MemoryFilesystemImpl(disk));
    const char* text = reinterpret_cast<const char*>(data);
    size_t start = 0;
    int index = 0;
    for (size_t i = 0; i <= size && index < 6; ++i) {
        if (i == size || data[i] == 0) {
            std::string path = "/f" + std::to_string(index++) + ".json";
            mem->mountMemoryFile(path, text + start, i - start);
            start = i + 1;
        }
    }
    ky::ThreadSafeTaskQueue pool;
    {
        vorl::SpecLib lib(mem, nullptr, nullptr, nullptr, nullptr, pool, nullptr);
        lib.get<FuzzSpec>("/f0.json");
        lib.get<OtherSpec>("/f0.json");
        lib.notifyPathChanged("/f1.json");
        pool.run();
        lib.get<FuzzSpec>("/f0.json");
        pool.run();
    }
    pool.run();
    return 0;
}

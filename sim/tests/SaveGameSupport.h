// Support of tests and benchmarks that save a game and load it: a history
// world written as the server's save stream (the HistoryHeader, the sim's
// resume state, then every history's snapshot in id order, as
// gzip-compressed frames) and read back into a fresh history world, in
// memory or in a file.
//
// Free of the test framework: the determinism benchmark uses it too.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "history/EntityHistory.h"
#include "history/EntityHistoryFactory.h"
#include "history/HistoryWorld.h"
#include "net/GzipWriteMsgPipe.h"
#include "net/IStreamMsgPipe.h"
#include "net/TrelProtoPipe.h"
#include "trelproto/records/HistorySnapshot.h"
#include "trelproto/records/SimResumeState.h"
#include "vorl/fs/GZipCompressor.h"
#include "vorl/fs/GZipInputStream.h"

namespace savegame {

// The save stream of `world`, its bytes handed to `sink`; false when the
// world refuses a record (a history's snapshot, the resume state).
template <class Sink>
bool write(const HistoryWorld& world, Sink&& sink)
{
    std::unique_ptr<vorl::GZipCompressor> gz = vorl::GZipCompressor::create(
        [&sink](const uint8_t* bytes, size_t n) { sink(reinterpret_cast<const char*>(bytes), n); });
    {
        netutil::GzipWriteMsgPipe frames(gz);
        netutil::TrelProtoPipe pipe(frames);
        uint32_t count = 0;
        for (uint32_t id = 0; id < world.tableSize(); ++id)
            count += world.history(id) != nullptr;
        if (!pipe.send(HistoryHeader{world.endOfTime, count}) || !pipe.send(world.resumeState()))
            return false;
        for (uint32_t id = 0; id < world.tableSize(); ++id)
            if (const EntityHistory* h = world.history(id))
                if (!h->saveStorage(pipe))
                    return false;
        if (pipe.failed())
            return false;
    }
    return gz->finish();
}

// Files every history of the save stream in `world`'s table, its end of
// time and resume state beside them, as a server's load; false when the
// stream does not read to its end.
inline bool read(std::istream& in, HistoryWorld& world)
{
    vorl::GZipInputStream inflated(in);
    netutil::IStreamMsgPipe frames(inflated);
    netutil::TrelProtoPipe pipe(frames);
    HistoryHeader header;
    if (!pipe.recv(header) || !pipe.recv(world.loadedResumeState))
        return false;
    world.endOfTime = header.end_of_time;
    QVEntityHistoryFactory factory;
    while (!pipe.atEndOfStream() && !pipe.failed()) {
        std::unique_ptr<EntityHistory> h = factory.createFromStorage(&world, pipe);
        if (h) {
            const uint32_t id = h->id();
            world.setHistory(id, h.release());
        }
    }
    return !pipe.failed();
}

// The save in memory; empty when a record is refused.
inline std::string toBytes(const HistoryWorld& world)
{
    std::string bytes;
    if (!write(world, [&bytes](const char* b, size_t n) { bytes.append(b, n); }))
        return {};
    return bytes;
}

inline bool fromBytes(const std::string& bytes, HistoryWorld& world)
{
    std::istringstream in(bytes);
    return read(in, world);
}

// The save in a file.
inline bool save(const HistoryWorld& world, const std::string& path)
{
    std::ofstream file(path, std::ios::binary);
    return write(world, [&file](const char* b, size_t n) { file.write(b, std::streamsize(n)); }) &&
           file.flush().good();
}

inline bool load(const std::string& path, HistoryWorld& world)
{
    std::ifstream file(path, std::ios::binary);
    return file.good() && read(file, world);
}

// A save file of its own in the temporary folder (the clock tells test
// programs running side by side apart); the caller removes it.
inline std::string tempPath(const char* name)
{
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    return (std::filesystem::temp_directory_path() /
            (std::string("qv_savegame_") + name + "_" + std::to_string(stamp) + ".sav"))
        .string();
}

}  // namespace savegame

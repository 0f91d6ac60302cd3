// Support of tests that load a game: a harness world's histories written to
// a gzip save file with their own snapshots and read back into a fresh
// history world, as the server's save and load do.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "history/EntityHistory.h"
#include "history/EntityHistoryFactory.h"
#include "history/HistoryWorld.h"
#include "net/GzipWriteMsgPipe.h"
#include "net/IStreamMsgPipe.h"
#include "net/TrelProtoPipe.h"
#include "vorl/fs/GZipCompressor.h"
#include "vorl/fs/GZipInputStream.h"

namespace savegame {

// A save file: the end of time as four raw bytes, then every history's
// snapshot in id order as gzip-compressed frames.
inline void save(const HistoryWorld& world, const std::string& path)
{
    std::ofstream file(path, std::ios::binary);
    const int32_t end = world.endOfTime;
    file.write(reinterpret_cast<const char*>(&end), sizeof end);
    std::unique_ptr<vorl::GZipCompressor> gz = vorl::GZipCompressor::create(
        [&file](const uint8_t* bytes, size_t n) { file.write(reinterpret_cast<const char*>(bytes), std::streamsize(n)); });
    {
        netutil::GzipWriteMsgPipe frames(gz);
        netutil::TrelProtoPipe pipe(frames);
        for (uint32_t id = 0; id < world.tableSize(); ++id)
            if (const EntityHistory* h = world.history(id)) {
                ASSERT_TRUE(h->saveStorage(pipe)) << id;
            }
        ASSERT_FALSE(pipe.failed());
    }
    ASSERT_TRUE(gz->finish());
    gz.reset();
    ASSERT_TRUE(file.good());
}

// Files every history of the save in the world's table.
inline void load(const std::string& path, HistoryWorld& world)
{
    std::ifstream file(path, std::ios::binary);
    int32_t end = 0;
    file.read(reinterpret_cast<char*>(&end), sizeof end);
    ASSERT_TRUE(file.good());
    world.endOfTime = end;
    vorl::GZipInputStream inflated(file);
    netutil::IStreamMsgPipe frames(inflated);
    netutil::TrelProtoPipe pipe(frames);
    QVEntityHistoryFactory factory;
    while (!pipe.atEndOfStream() && !pipe.failed()) {
        std::unique_ptr<EntityHistory> h = factory.createFromStorage(&world, pipe);
        if (h) {
            const uint32_t id = h->id();
            world.setHistory(id, h.release());
        }
    }
    ASSERT_FALSE(pipe.failed());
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

// ReplayFiles: the server game's replay and save files around the game
// server's replay stream. A file is one gzip member whose data starts with
// the magic "QVR0", then messages framed as a varint length and its bytes:
// the game server's records, then the scripts' saved state. Beside every
// file written whole lies its information file, the replay path without its
// last extension plus ".info.json" (final.qvr.gz: final.qvr.info.json).
//
//   ReplayFiles files(host, settings);
//   files.write("replay", "final", "ranked", replaysEnabled);  // <out>/final.qvr.gz
//   ky::Json info = files.read(path);
//
// Names a script gives are file names, never paths: a separator, "..", a
// leading "." or a control character is refused (logged). Scripts read only
// the replay named on the command line (and its information file) and plain
// file names in the output folder. Only regular files are read (a folder or
// a named pipe is refused before it is opened). A ".qvr.gz" file is inflated
// whole, to the size its gzip trailer declares and never past
// kMaxInflatedBytes; each refusal says what is wrong: "is not a replay",
// "is damaged at byte N", "is cut at byte N", "is larger than the cap".
//
// Threads: main thread, under the server game's critical section; every call
// opens, uses and closes its files before it returns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ky/Json.h"
#include "net/MsgPipe.h"

class GameServer;
namespace netutil {
class TrelProtoPipe;
}

// Reads the message framing out of a file inflated into memory, from offset
// 4 (behind the magic). A length that runs past the data ends the stream
// before anything is sized from it: recv false, failed true. A length prefix
// over 32 bits throws net::MessageMalformed.
class MemoryBufferReadMsgPipe : public net::MsgPipe {
public:
    // The buffer is borrowed and must outlive the pipe; `end` bytes of it count.
    MemoryBufferReadMsgPipe(const std::vector<uint8_t>& buffer, size_t end) : buffer(buffer), end(end) {}

    std::unique_ptr<ky::WhenHandle> whenSendable(ky::Task callback, ky::TaskQueue& queue) override;
    bool send(const std::vector<uint8_t>& message) override;
    void sendEndOfStream() override;
    std::unique_ptr<ky::WhenHandle> whenRecvable(ky::Task callback, ky::TaskQueue& queue) override;
    bool recv(std::vector<uint8_t>& message) override;
    bool atEndOfStream() override { return position >= end; }
    bool failed() override { return position > end; }

    // A record ran past the data: the data's size, and where that record began.
    bool cut() const { return position > end; }
    size_t size() const { return end; }
    size_t lastRecordAt() const { return recordAt; }

private:
    const std::vector<uint8_t>& buffer;
    size_t end;
    size_t position = 4;
    size_t recordAt = 4;
};

class ReplayFiles {
public:
    // The inflated size a ".qvr.gz" file may have: 1 GiB, several times the
    // longest game's history, and bounded so a small file that claims
    // gigabytes is refused rather than held.
    static constexpr size_t kMaxInflatedBytes = size_t(1) << 30;

    // What the files need beyond the game server: the scripts' part of a
    // save (the sim module's), and the server game's exit.
    class Host {
    public:
        virtual GameServer* gameServer() = 0;
        // The scripts' valid load-time range: {"valid_range": [lo, hi], "utc_timestamp": seconds}.
        virtual ky::Json describeValidRange() = 0;
        virtual bool saveScriptState(netutil::TrelProtoPipe& pipe) = 0;
        virtual bool loadScriptState(netutil::TrelProtoPipe& pipe) = 0;
        // After a file that could not be read: the program exits, failed.
        virtual void requestExit() = 0;
        virtual ~Host();
    };

    struct Settings {
        std::optional<std::string> outputDir;   // without it nothing is written
        std::optional<std::string> lobbyId;     // names the files of official games
        std::optional<std::string> loadReplay;  // the one replay outside the output folder a script may read
        size_t maxInflatedBytes = kMaxInflatedBytes;  // another cap is for tests
    };

    ReplayFiles(Host& host, Settings settings) : host(host), settings(std::move(settings)) {}

    // Writes <output>/<file name>.qvr.gz and its information file. A request
    // with a name, or of the type "replay", records the save's information
    // (its "save" member).
    void write(const std::string& prefix, const std::string& name, const std::string& type, bool enabled);
    // The replay's information, an empty object when nothing was read; a
    // failure asks for the exit.
    ky::Json read(const std::string& path);
    // The save's information; seconds -1 loads at the time the save records.
    ky::Json loadSave(const std::string& path, float seconds);
    // Whether a script may read `path`, and a file is there.
    bool scriptFileExists(const std::string& path) const;

    // The file name of a write, without the folder; empty when the name is refused.
    std::string fileNameFor(const std::string& prefix, const std::string& name, const std::string& type) const;
    // The native path a script's `path` names, empty when a script may not read it.
    std::string scriptReadablePath(const std::string& path) const;
    // A name that stays one file inside its folder.
    static bool isPlainFileName(const std::string& name);
    static std::string sidecarPath(const std::string& replayPath);

private:
    struct Opened;
    // False when the file does not open (a path scripts may not read, no
    // such file, not a regular file); true with opened.refusal set when it
    // opened but is no replay (not gzip, damaged, cut, past the cap).
    bool open(const std::string& path, Opened& opened);
    // What the framing says of a file the game server's reader gave up on.
    static std::string readFailure(const Opened& opened, const std::string& thrown);

    Host& host;
    Settings settings;
};

/*
 * Writes the running game to a compressed replay with a JSON text file beside it, and loads such
 * files back as a replay or as a save. It also decides which paths scripts may read, and both
 * loaders go through that decision. A replay is a four-byte magic followed by length-prefixed
 * records; the game server's part comes first and the script state after it, and loading a save
 * must take them in that order. Loading first opens and checks the file, then hands its message
 * pipe to the game server, then asks the framing why a read failed. A replay or save that cannot
 * be loaded asks the host to exit, while a failed write is only logged.
 */
#include "server/app/ReplayFiles.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>

#include "ky/Log.h"
#include "ky/NativeFile.h"
#include "ky/Path.h"
#include "ky/StringUtil.h"
#include "ky/WhenHandle.h"
#include "net/ErrorText.h"
#include "net/GzipWriteMsgPipe.h"
#include "net/IStreamMsgPipe.h"
#include "net/TrelProtoPipe.h"
#include "server/game/GameServer.h"
#include "trelproto/codec/MessageError.h"
#include "vorl/fs/GZipCompressor.h"

namespace {

// Four bytes without a terminating zero, so sizeof gives the length to write and compare; it must
// not be used as a C string.
constexpr char kMagic[4] = {'Q', 'V', 'R', '0'};

double millisecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Only the text is lowered, so the suffix must be given in lower case: "A.QVR.GZ" matches
// ".qvr.gz". The size test comes first because the subtraction would wrap for a shorter text.
bool endsWithNoCase(const std::string& text, const char* suffix)
{
    const size_t n = std::strlen(suffix);
    return text.size() >= n && ky::toLower(text.substr(text.size() - n)) == suffix;
}

// A name for a log line: control characters shown as "?".
std::string printable(const std::string& text)
{
    std::string out = text;
    // The cast keeps UTF-8 bytes from 0x80 up intact; where char is signed they would be negative
    // and count as control characters.
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    return out;
}

// Brings a folder path to one spelling for comparison without touching the disk, so symbolic links
// are not resolved: "/out/./a/../" becomes "/out". The size test keeps the root "/" from being
// stripped to nothing.
std::string lexical(const std::string& path)
{
    std::filesystem::path p = std::filesystem::path(path).lexically_normal();
    std::string s = p.string();
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return s;
}

}  // namespace

// --- The memory pipe.

std::unique_ptr<ky::WhenHandle> MemoryBufferReadMsgPipe::whenSendable(ky::Task callback, ky::TaskQueue&)
{
    return std::make_unique<ky::NeverWhenHandle>(std::move(callback));
}

bool MemoryBufferReadMsgPipe::send(const std::vector<uint8_t>&) { return false; }

void MemoryBufferReadMsgPipe::sendEndOfStream() {}

// Everything is already in memory, so the pipe counts as readable even at its end, where recv
// answers false.
std::unique_ptr<ky::WhenHandle> MemoryBufferReadMsgPipe::whenRecvable(ky::Task callback, ky::TaskQueue& queue)
{
    return std::make_unique<ky::AlwaysWhenHandle>(std::move(callback), queue);
}

// Each record is a length in groups of seven bits, lowest group first, followed by that many
// bytes. The high bit of a length byte says another follows: 0xAC 0x02 gives 44 + (2 << 7) = 300.
// False means the end or a cut record, so callers must ask the pipe afterwards whether it failed.
bool MemoryBufferReadMsgPipe::recv(std::vector<uint8_t>& message)
{
    if (position >= end)
        return false;
    // Kept so that readFailure can name the byte where the broken record begins.
    recordAt = position;
    uint32_t length = 0;
    for (int i = 0;; ++i) {
        const uint8_t b = position < end ? buffer[position] : 0;  // past the end reads as 0
        ++position;
        // Four groups fill 28 bits, so the fifth byte has room for four more. A value above 15
        // would overflow 32 bits or ask for a sixth byte.
        if (i == 4) {
            if (b > 15)
                throw net::MessageMalformed();
            length |= uint32_t(b) << 28;
            break;
        }
        length |= uint32_t(b & 0x7f) << (7 * i);
        if (!(b & 0x80))
            break;
    }
    // The length is checked against what is left before anything is sized
    // from it: a damaged prefix must not claim gigabytes.
    const size_t left = position < end ? end - position : 0;
    if (length > left) {
        message.clear();
        // Moving on by the claimed length puts the position past the end, so later calls stop at
        // the first test instead of reading record bytes as a new length.
        position += length;
        return false;
    }
    message.assign(buffer.begin() + ptrdiff_t(position), buffer.begin() + ptrdiff_t(position + length));
    position += length;
    return true;
}

// --- Names.

ReplayFiles::Host::~Host() = default;

// Stricter than a path needs: ".." is refused anywhere, so "a..b" fails as well, and so does the
// empty name. Bytes from 0x80 up pass, which allows UTF-8 names.
bool ReplayFiles::isPlainFileName(const std::string& name)
{
    if (name.empty() || name.front() == '.' || name.find("..") != std::string::npos)
        return false;
    for (char c : name)
        if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return false;
    return true;
}

// Used both when write creates the text file and when scriptReadablePath grants access to it, so
// the two must keep agreeing on this name.
std::string ReplayFiles::sidecarPath(const std::string& replayPath)
{
    return ky::stripExtension(replayPath).toString() + ".info.json";
}

// An empty result means refused, and write then stops. With lobby id "L7" and prefix "end", no
// name gives "L7_end.qvr.gz"; the name "t5" gives "L7_t5.qvr.gz", unless the type is "replay",
// which keeps "L7_end.qvr.gz". Without a lobby id the type plays no part and "t5" gives
// "t5.qvr.gz".
std::string ReplayFiles::fileNameFor(const std::string& prefix, const std::string& name,
                                     const std::string& type) const
{
    if (!name.empty() && !isPlainFileName(name)) {
        KY_LOG(Error) << "Refused the replay name \"" << printable(name)
                      << "\": a name is one file in the output folder, without separators, \"..\", a leading \".\" "
                         "or control characters";
        return {};
    }
    // On official servers the final replay keeps the lobby's fixed name and
    // a named save goes beside it instead of over it.
    std::string base;
    if (settings.lobbyId)
        base = *settings.lobbyId + "_" + (name.empty() || type == "replay" ? prefix : name);
    else
        base = name.empty() ? prefix : name;
    std::string file = base + ".qvr.gz";
    // The test at the top saw only the name; this one also covers the prefix and the lobby id.
    if (!isPlainFileName(file)) {
        KY_LOG(Error) << "Refused the replay file name \"" << printable(file) << "\": not a plain file name";
        return {};
    }
    return file;
}

// Maps a script's path to a native one, or to an empty string when it is not allowed. With the
// output folder "/out", "a.json" becomes "/out/a.json", "/out/./a.json" is returned as given, and
// "/out/sub/a.json" is refused.
std::string ReplayFiles::scriptReadablePath(const std::string& path) const
{
    // Comes before the output folder test so that a replay can be loaded without one. The
    // comparison is by exact text, so another spelling of the same path does not match here.
    if (settings.loadReplay && !settings.loadReplay->empty() &&
        (path == *settings.loadReplay || path == sidecarPath(*settings.loadReplay)))
        return path;
    if (!settings.outputDir)
        return {};
    if (isPlainFileName(path))
        return ky::joinNativePath(*settings.outputDir, path);
    const std::filesystem::path p(path);
    const std::string file = p.filename().string();
    if (isPlainFileName(file) && lexical(p.parent_path().string()) == lexical(*settings.outputDir))
        return path;
    return {};
}

// A refused path and a missing file give the same answer.
bool ReplayFiles::scriptFileExists(const std::string& path) const
{
    const std::string native = scriptReadablePath(path);
    return !native.empty() && ky::fileExists(native);
}

// --- Writing.

void ReplayFiles::write(const std::string& prefix, const std::string& name, const std::string& type, bool enabled)
{
    if (!settings.outputDir)
        return;
    if (!enabled) {
        KY_LOG(Info) << "Skipping write of replay file; explicitly disabled";
        return;
    }
    GameServer* server = host.gameServer();
    if (!server)
        return;
    // A named write or a final replay carries a "save" object in its header; other writes do
    // without it.
    const bool withSave = !name.empty() || type == "replay";
    const std::string file = fileNameFor(prefix, name, type);
    if (file.empty())
        return;
    ky::makeDirectories(*settings.outputDir);
    const std::string path = ky::joinNativePath(*settings.outputDir, file);
    KY_LOG(Info) << "Writing replay file " << path;
    const auto start = std::chrono::steady_clock::now();

    std::ofstream out;
    // Truncating empties an older file of the same name at once, so a write that fails later
    // leaves neither the old replay nor the new one.
    ky::openOfstream(out, path, std::ios::out | std::ios::binary | std::ios::trunc);
    if (!out) {
        KY_LOG(Error) << "Error creating file";
        return;
    }
    // The callback holds a reference to out, so the stream must stay alive and open until the
    // compressor is gone.
    std::unique_ptr<vorl::GZipCompressor> gz = vorl::GZipCompressor::create(
        [&out](const uint8_t* bytes, size_t n) { out.write(reinterpret_cast<const char*>(bytes), std::streamsize(n)); });
    // Goes straight into the compressor, ahead of the framing pipes, because open takes the first
    // inflated bytes as the magic without a length prefix.
    bool ok = gz->write(kMagic, sizeof kMagic);
    server->simSync();
    ky::Json info = ky::Json::makeObject();
    // The game's seed: with the same system and rules, --seed plays it again.
    info.set("seed", ky::Json(double(server->gameSeed())));
    {
        // This scope ends the pipes before the compressor they write to is finished and released.
        netutil::GzipWriteMsgPipe frames(gz);
        netutil::TrelProtoPipe pipe(frames);
        if (withSave) {
            ky::Json save = host.describeValidRange();
            // Anything but an object is replaced by an empty one, so name and type can still be
            // set.
            if (save.type() != ky::Json::TYPE_Object)
                save = ky::Json::makeObject();
            save.set("name", ky::Json(name));
            save.set("type", ky::Json(type));
            info.set("save", save);
        }
        try {
            // The chain stops at the first failure. The script state must follow the game server's
            // records, since loadSave reads them in that order.
            ok = ok && server->writeReplay(pipe, info) && host.saveScriptState(pipe) && !pipe.failed();
        } catch (const std::exception& e) {
            KY_LOG(Error) << "Writing replay file " << path << ": " << e.what();
            // Treated like a false return, so the compressor and the file are still closed and the
            // partial file is deleted below.
            ok = false;
        }
    }
    // finish is the left operand so that it runs even after an earlier failure.
    ok = gz->finish() && ok;
    gz.reset();
    out.close();
    // Tested after close because buffered bytes may reach the disk only then; a full disk can show
    // up this late.
    ok = ok && !out.fail();
    KY_LOG(Info) << "Replay file written in " << int64_t(millisecondsSince(start)) << "ms";
    if (!ok) {
        KY_LOG(Error) << "Error writing replay or header JSON";
        ky::deleteFile(path);
        return;
    }
    const std::string sidecar = sidecarPath(path);
    // The text file is an extra: if it cannot be written the replay stays, and the failure is only
    // logged. It holds the same info object that was passed to writeReplay.
    std::ofstream text;
    ky::openOfstream(text, sidecar, std::ios::out | std::ios::trunc);
    if (text) {
        info.write(text, 4);
        text.close();
    }
    if (!text)
        KY_LOG(Error) << "Error writing replay information file " << sidecar;
}

// --- Reading.

struct ReplayFiles::Opened {
    std::string shown;  // the path as the log shows it: quoted, escaped
    std::ifstream file;
    // Spaces stand in for bytes a short file does not have, so such a file cannot match the magic.
    char magic[4] = {' ', ' ', ' ', ' '};
    size_t magicBytes = 0;  // how many of the magic's bytes the file holds
    std::vector<uint8_t> inflated;
    // The frames are built on the file or the inflated bytes, and the pipe on the frames.
    // Destruction runs in reverse order of declaration, so keep these two below their sources and
    // in this order.
    std::unique_ptr<net::MsgPipe> frames;
    std::unique_ptr<netutil::TrelProtoPipe> pipe;
    // Why the file is no replay (after "Error loading replay: "), or why a
    // read failed; empty while nothing is known to be wrong.
    std::string refusal;

    // A refusal leaves the pipe null, which also counts as unknown.
    bool versionKnown() const { return pipe && std::memcmp(magic, kMagic, sizeof kMagic) == 0; }
    // The refusal for a file that opened and inflated but starts wrong.
    std::string magicRefusal() const
    {
        // A two-byte file is reported as cut at byte 2, an empty one at byte 0.
        if (magicBytes < sizeof kMagic)
            return shown + " is cut at byte " + std::to_string(magicBytes) + ": a replay begins with \"QVR0\"";
        // "QVR" and another version: the version line of old.
        if (std::memcmp(magic, kMagic, 3) == 0)
            return "Unknown driver replay version encountered (" + shown + " begins with \"" +
                   ky::escapedText(std::string_view(magic, 4)) + "\")";
        return shown + " is not a replay: it does not begin with \"QVR0\"";
    }
};

// Has two kinds of failure. False means the path was refused or the file could not be opened; true
// with a refusal set means it opened but its content is unusable. Callers must therefore check the
// result, the refusal and versionKnown before they use the pipe.
bool ReplayFiles::open(const std::string& path, Opened& opened)
{
    opened.shown = "\"" + ky::escapedText(path) + "\"";
    const std::string native = scriptReadablePath(path);
    if (native.empty()) {
        opened.refusal = opened.shown + ": scripts read the replay named by --load-replay and files in --output-dir only";
        return false;
    }
    // Only a regular file: a folder reads as an endless size, and a named
    // pipe blocks its reader for as long as nobody writes to it.
    std::error_code ec;
    // Symbolic links are followed, so a link to a regular file passes. The error code form reports
    // a failure in ec instead of throwing.
    const std::filesystem::file_status status = std::filesystem::status(native, ec);
    if (ec || !std::filesystem::exists(status)) {
        opened.refusal = opened.shown + ": no such file";
        return false;
    }
    if (!std::filesystem::is_regular_file(status)) {
        opened.refusal = opened.shown + (std::filesystem::is_directory(status) ? " is a folder, not a regular file"
                                                                               : " is not a regular file");
        return false;
    }
    const uint64_t size = std::filesystem::file_size(native, ec);
    ky::openIfstream(opened.file, native);
    if (ec || !opened.file) {
        opened.refusal = opened.shown + " could not be opened";
        return false;
    }
    // The name decides, not the content: any other extension is read as an uncompressed replay.
    if (endsWithNoCase(native, ".qvr.gz")) {
        // Deflate makes at least a byte of 1,032: a larger file cannot fit.
        if (size > settings.maxInflatedBytes) {
            // Refused before the buffer for the compressed bytes is sized from the file.
            opened.refusal = opened.shown + " is larger than the cap: " + std::to_string(size) +
                             " compressed bytes for an inflated cap of " + std::to_string(settings.maxInflatedBytes);
            return true;
        }
        std::vector<uint8_t> compressed(static_cast<size_t>(size));
        if (size > 0)
            opened.file.read(reinterpret_cast<char*>(compressed.data()), std::streamsize(size));
        // If the file shrank after its size was taken, the buffer is trimmed to what was read, so
        // no made-up zero bytes reach the inflater.
        compressed.resize(size_t(std::max<std::streamsize>(opened.file.gcount(), 0)));
        opened.file.close();
        const vorl::GunzipResult inflated = vorl::inflateGzip(compressed, opened.inflated, settings.maxInflatedBytes);
        const std::string of = " of " + std::to_string(compressed.size());
        // Swapping with an empty vector gives the memory back now, where clear would keep it. The
        // count in the messages was taken just before for this reason.
        std::vector<uint8_t>().swap(compressed);
        switch (inflated.status) {
        case vorl::GunzipResult::Ok:
            break;
        case vorl::GunzipResult::NotCompressed:
            opened.refusal = opened.shown + " is not a replay: it holds no gzip data";
            return true;
        case vorl::GunzipResult::Damaged:
            opened.refusal = opened.shown + " is damaged at byte " + std::to_string(inflated.at) + of;
            return true;
        case vorl::GunzipResult::Truncated:
            opened.refusal = opened.shown + " is cut at byte " + std::to_string(inflated.at) +
                             ": its compressed data ends before its stream does";
            return true;
        case vorl::GunzipResult::TooLarge:
            // A nonzero declared size means the file itself states too much; zero means the text
            // speaks of the inflating alone.
            opened.refusal = opened.shown + " is larger than the cap: " +
                             (inflated.declared ? "it declares " + std::to_string(inflated.declared) + " bytes inflated"
                                                : std::string("it inflates")) +
                             ", more than the cap of " + std::to_string(settings.maxInflatedBytes);
            return true;
        case vorl::GunzipResult::PastDeclaredSize:
            opened.refusal = opened.shown + " is damaged: it inflates past the " + std::to_string(inflated.declared) +
                             " bytes it declares";
            return true;
        }
        const size_t n = inflated.size;
        // Data shorter than the magic is copied as far as it goes: with n = 2, two bytes are set
        // and magicBytes is 2.
        opened.magicBytes = std::min<size_t>(n, sizeof opened.magic);
        std::memcpy(opened.magic, opened.inflated.data(), opened.magicBytes);
        opened.frames = std::make_unique<MemoryBufferReadMsgPipe>(opened.inflated, n);
    } else {
        // Reading the magic here leaves the stream at the first record, where the message pipe
        // takes over.
        opened.file.read(opened.magic, sizeof opened.magic);
        opened.magicBytes = size_t(std::max<std::streamsize>(opened.file.gcount(), 0));
        opened.frames = std::make_unique<netutil::IStreamMsgPipe>(opened.file);
    }
    opened.pipe = std::make_unique<netutil::TrelProtoPipe>(*opened.frames);
    return true;
}

// After the game server's reader gave up: what the file's framing says of it.
std::string ReplayFiles::readFailure(const Opened& opened, const std::string& thrown)
{
    // The framing is asked before the thrown text, because a cut file explains more than the
    // decoding error it may cause. The memory pipe can name byte positions, the stream pipe just
    // that it failed. An empty result means no cause is known.
    if (auto* memory = dynamic_cast<const MemoryBufferReadMsgPipe*>(opened.frames.get()); memory && memory->cut())
        return opened.shown + " is cut at byte " + std::to_string(memory->size()) +
               " of its inflated data: the record at byte " + std::to_string(memory->lastRecordAt()) + " runs past it";
    if (opened.frames && opened.frames->failed())
        return opened.shown + " is cut short: its last record runs past its end";
    if (!thrown.empty())
        return opened.shown + " holds a record that cannot be read: " + thrown;
    return {};
}

// The returned object does not tell success from failure, and a failed load may leave it partly
// filled. Failure shows in the log and in the exit request to the host.
ky::Json ReplayFiles::read(const std::string& path)
{
    ky::Json result = ky::Json::makeObject();
    KY_LOG(Info) << "Loading replay file \"" << ky::escaped(path) << '"';
    const auto start = std::chrono::steady_clock::now();
    Opened opened;
    if (!open(path, opened)) {
        KY_LOG(Error) << "Error opening replay file " << opened.refusal;
        host.requestExit();
        return result;
    }
    if (!opened.refusal.empty() || !opened.versionKnown()) {
        KY_LOG(Error) << "Error loading replay: " << (opened.refusal.empty() ? opened.magicRefusal() : opened.refusal);
        host.requestExit();
        return result;
    }
    bool ok = false;
    std::string thrown;
    try {
        GameServer* server = host.gameServer();
        // Without a game server this is false with nothing thrown, so the error line may carry no
        // reason.
        ok = server && server->loadReplay(*opened.pipe, result);
    } catch (const std::exception& e) {
        thrown = net::errorText(e);
    }
    // A record cut off by the file's end reads as the end of the stream: the
    // history would load short, without a word.
    ok = ok && !opened.frames->failed();
    if (ok) {
        KY_LOG(Info) << "Replay file read in " << int64_t(millisecondsSince(start)) << "ms";
    } else {
        const std::string why = readFailure(opened, thrown);
        KY_LOG(Error) << "Error loading replay" << (why.empty() ? "" : ": ") << why;
        host.requestExit();
    }
    return result;
}

// Follows the same steps as read, but passes a time to the game server and then restores the
// script state from the same pipe.
ky::Json ReplayFiles::loadSave(const std::string& path, float seconds)
{
    ky::Json result = ky::Json::makeObject();
    KY_LOG(Info) << "Loading save file \"" << ky::escaped(path) << "\" at " << seconds;
    Opened opened;
    if (!open(path, opened)) {
        KY_LOG(Error) << "Error opening replay file " << opened.refusal;
        host.requestExit();
        return result;
    }
    if (!opened.refusal.empty() || !opened.versionKnown()) {
        KY_LOG(Error) << "Error loading save: " << (opened.refusal.empty() ? opened.magicRefusal() : opened.refusal);
        host.requestExit();
        return result;
    }
    bool ok = false;
    std::string thrown;
    try {
        GameServer* server = host.gameServer();
        ok = server && server->loadSave(*opened.pipe, result, seconds);
    } catch (const std::exception& e) {
        thrown = net::errorText(e);
    }
    // Must be settled before the script state is read, since a shortened history would otherwise
    // pass as loaded.
    ok = ok && !opened.frames->failed();
    if (!ok) {
        const std::string why = readFailure(opened, thrown);
        KY_LOG(Error) << "Error loading save: mGamerServer->loadSave failed" << (why.empty() ? "" : ": ") << why;
        host.requestExit();
        return result;
    }
    // From here on a failure is tolerated: it is logged, no exit is requested, and the loaded
    // result is still returned.
    bool scriptState = false;
    try {
        scriptState = host.loadScriptState(*opened.pipe);
    } catch (const std::exception& e) {
        KY_LOG(Error) << "Loading save file: " << net::errorText(e);
    }
    if (!scriptState) {
        KY_LOG(Error) << "Error loading save: simModule->loadSave failed";
        KY_LOG(Error) << "... This is a known issue with older replays. If we are just viewing a replay, nothing "
                         "bad will happen.";
        KY_LOG(Error) << "... If we attempt to resume, the game will not end correctly and surrender will not work.";
    }
    return result;
}

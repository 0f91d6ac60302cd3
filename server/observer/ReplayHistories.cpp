/*
 * Loads a replay into an in-memory world of entity histories, which the observer then compares
 * with its stream's copy. Reading starts from an empty world, unpacks the bytes if needed, checks
 * the leading tag, then decodes the headers and the snapshots in file order. The world holds raw
 * pointers that this class owns, so a failed read, a new read and destruction go through the same
 * cleanup.
 */
#include "server/observer/ReplayHistories.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "history/EntityHistory.h"
#include "history/EntityHistoryFactory.h"
#include "net/IStreamMsgPipe.h"
#include "net/TrelProtoPipe.h"
#include "trelproto/records/HistorySnapshot.h"
#include "trelproto/records/ReplayHeader.h"
#include "trelproto/records/SimResumeState.h"
#include "vorl/fs/GZipCompressor.h"

namespace {

bool endsWithNoCase(const std::string& text, const std::string& tail)
{
    // Without this check a short text would put the start of the compared range before its first
    // character.
    if (text.size() < tail.size())
        return false;
    return std::equal(tail.begin(), tail.end(), text.end() - std::ptrdiff_t(tail.size()), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
}

}  // namespace

ReplayHistories::~ReplayHistories() { clear(); }

void ReplayHistories::clear()
{
    // Each history is detached before its deletion, and the table is emptied only afterwards,
    // because it still holds the deleted pointers until then.
    for (uint64_t id = 0; id < world_.tableSize(); ++id) {
        if (EntityHistory* h = world_.history(uint32_t(id))) {
            h->detachFromWorld();
            delete h;
        }
    }
    world_.shrinkTable(0);
    world_.endOfTime = 0;
    largestSnapshot_ = 0;
}

uint64_t ReplayHistories::historyCount() const
{
    uint64_t n = 0;
    for (uint64_t id = 0; id < world_.tableSize(); ++id)
        n += world_.history(uint32_t(id)) != nullptr;
    return n;
}

std::string ReplayHistories::read(const std::string& path)
{
    clear();
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return "cannot open " + path;
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (endsWithNoCase(path, ".qvr.gz")) {
        std::vector<uint8_t> inflated;
        if (vorl::gunzipBuffer(bytes, inflated, kMaxInflatedBytes) == 0 || inflated.size() > kMaxInflatedBytes)
            return path + " does not inflate (damaged, cut short or over the size cap)";
        bytes.swap(inflated);
    }
    if (bytes.size() < 4 || std::string(bytes.begin(), bytes.begin() + 4) != "QVR0")
        return path + " is not a replay of a version this client reads";
    // The stream keeps its own copy of everything after the four tag bytes, so the buffer is
    // released before the histories are built.
    std::istringstream stream(std::string(bytes.begin() + 4, bytes.end()));
    bytes.clear();
    bytes.shrink_to_fit();

    netutil::IStreamMsgPipe frames(stream);
    netutil::TrelProtoPipe reader(frames);
    std::string error;
    try {
        ReplayHeader header;
        HistoryHeader histories;
        SimResumeState resume;
        // The records must be consumed in this order: version 2 has a resume state ahead of the
        // snapshots, version 1 goes straight to them.
        if (!reader.recv(header) || (header.version != 1 && header.version != 2))
            error = "no replay header of version 1 or 2";
        else if (!reader.recv(histories))
            error = "no history header";
        else if (header.version >= 2 && !reader.recv(resume))
            error = "no resume state";
        if (error.empty()) {
            world_.endOfTime = std::max(histories.end_of_time, 0);
            QVEntityHistoryFactory factory;
            for (uint32_t i = 0; i < histories.entity_count && !reader.atEndOfStream() && !reader.failed(); ++i) {
                const std::streamoff before = stream.tellg();
                std::unique_ptr<EntityHistory> h = factory.createFromStorage(&world_, reader);
                const std::streamoff after = stream.tellg();
                // The size is the distance the stream moved: from 1000 to 5000 counts as 4000
                // bytes. A failed tellg gives -1 and is left out. The observer derives its
                // shortest quiet spell from the maximum.
                if (before >= 0 && after > before)
                    largestSnapshot_ = std::max(largestSnapshot_, uint64_t(after - before));
                if (!h)
                    continue;
                const uint32_t id = h->id();
                if (id >= kMaxEntityId || world_.history(id)) {
                    // The rejected history is still owned by h and is destroyed on leaving the
                    // loop; with a repeated id, the earlier one keeps its slot until the cleanup
                    // below.
                    h->detachFromWorld();
                    error = "a snapshot with " + std::string(id >= kMaxEntityId ? "an entity id out of range: "
                                                                                 : "a repeated entity id: ") +
                            std::to_string(id);
                    break;
                }
                world_.setHistory(id, h.release());
            }
            if (error.empty() && reader.failed())
                error = "a damaged frame";
        }
    } catch (const std::exception& e) {
        error = std::string("a record does not decode: ") + e.what();
    }
    if (!error.empty()) {
        clear();
        return path + ": " + error;
    }
    return {};
}

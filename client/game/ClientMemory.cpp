// The interface's text memory, which outlives its pages, the previous run's
// crash reason, and the file tokens that stand for the player's files.
#include <cstring>
#include <fstream>
#include <sstream>

#include "client/game/ClientGame.h"
#include "client/game/StartupTables.h"
#include "ky/CrashHandler.h"
#include "ky/Log.h"
#include "ky/NativeFile.h"
#include "ky/Path.h"
#include "vorl/platform/Platform.h"

namespace client {

namespace {

bool startsWith(const std::string& key, const std::string& prefix)
{
    return key.size() >= prefix.size() && key.compare(0, prefix.size(), prefix) == 0;
}

// Where the engine main told the crash handler to write the reason.
std::string crashReasonPath(vorl::Platform& platform)
{
    const std::string dir = platform.getUserDataDirectory();
    return dir.empty() ? std::string() : ky::joinNativePath(dir, "crash_reason");
}

}  // namespace

// memoryBytes holds the summed sizes of the keys and values in the map, so a store first takes out
// what the key's old entry counted and then adds the new entry. Replacing a 5-byte value under a
// 3-byte key with a 9-byte one gives before = 8 and raises the total by 4.
std::string ClientGame::memoryStore(const std::string& key, const std::string& value, bool returnPrevious)
{
    auto found = memory.find(key);
    const size_t before = found == memory.end() ? 0 : key.size() + found->second.size();
    const size_t after = memoryBytes - before + key.size() + value.size();
    // The entry limit applies to new keys alone, so a full memory still takes a new value for a
    // key it holds. A refusal changes neither the map nor the count, and its empty result looks
    // the same as that of a first store.
    if ((found == memory.end() && memory.size() >= kMaxMemoryEntries) || after > kMaxMemoryBytes) {
        KY_LOG(Error) << "memory.store: refused, the memory would hold more than " << kMaxMemoryEntries
                      << " keys or " << kMaxMemoryBytes << " bytes (key of " << key.size() << " bytes, value of "
                      << value.size() << ")";
        return {};
    }
    memoryBytes = after;
    if (found == memory.end()) {
        memory.emplace(key, value);
        return {};
    }
    // The old value is copied out before the assignment below overwrites it.
    std::string result = returnPrevious ? found->second : std::string();
    found->second = value;
    return result;
}

std::string ClientGame::memoryLoad(const std::string& key) const
{
    auto found = memory.find(key);
    return found == memory.end() ? std::string() : found->second;
}

int32_t ClientGame::memoryClear(const std::string& prefix)
{
    if (prefix.empty()) {
        const int32_t count = int32_t(memory.size());
        memory.clear();
        memoryBytes = 0;
        return count;
    }
    // The predicate does the byte accounting as well as the choice: the sizes must be subtracted
    // while the entry still exists.
    return int32_t(std::erase_if(memory, [&](const auto& entry) {
        if (!startsWith(entry.first, prefix))
            return false;
        memoryBytes -= entry.first.size() + entry.second.size();
        return true;
    }));
}

// Yields the matching keys as the text of a JSON array. With no match that is an empty array, not
// an empty string.
std::string ClientGame::memoryList(const std::string& prefix) const
{
    ky::Json keys = ky::Json::makeArray();
    for (const auto& [key, value] : memory)
        if (prefix.empty() || startsWith(key, prefix))
            keys.push_back(key);
    std::ostringstream out;
    keys.write(out, -1);
    return out.str();
}

// Gives the first blank-delimited word of the file, or an empty string when there is no user data
// directory or the file cannot be opened. Reading leaves the file in place; clearCrashReason
// deletes it.
std::string ClientGame::getCrashReason() const
{
    const std::string path = crashReasonPath(*platform);
    if (path.empty())
        return {};
    std::ifstream in;
    ky::openIfstream(in, path);
    std::string word;
    if (in)
        in >> word;
    return word;
}

void ClientGame::clearCrashReason()
{
    const std::string path = crashReasonPath(*platform);
    if (!path.empty())
        ky::deleteFile(path);
}

// A token is the prefix plus the path's position in fileTokens, so the third distinct path gets
// number 2 and a repeated path gets its old token back. Entries must never be moved or removed
// while tokens are in use.
std::string ClientGame::makeFileToken(const std::string& path)
{
    size_t index = 0;
    while (index < fileTokens.size() && fileTokens[index] != path)
        ++index;
    if (index == fileTokens.size())
        fileTokens.push_back(path);
    return kFileTokenPrefix + std::to_string(index);
}

// There are three outcomes: text without the prefix comes back unchanged with false, a token in
// range gives its path with true, and a malformed or out-of-range token gives an empty string with
// false.
std::pair<std::string, bool> ClientGame::resolveFileToken(const std::string& text) const
{
    const size_t prefix = std::strlen(kFileTokenPrefix);
    if (text.compare(0, prefix, kFileTokenPrefix) != 0)
        return {text, false};
    // Leading blanks and a sign, then digits up to the first other character.
    size_t i = prefix;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    if (i == text.size() || text[i] < '0' || text[i] > '9')
        return {{}, false};
    uint64_t n = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        // The bound is tested after each digit, so n stays far below the 64-bit limit however long
        // the digits run.
        n = n * 10 + uint64_t(text[i] - '0');
        if (n > uint64_t(INT32_MAX) + 1)
            return {{}, false};
    }
    // "-0" still counts as index 0, while "-1" is refused.
    if ((negative && n != 0) || n >= fileTokens.size())
        return {{}, false};
    return {fileTokens[size_t(n)], true};
}

}  // namespace client

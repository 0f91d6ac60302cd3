// The key names of key-binding texts (the camera's action map: "w",
// "pageup", "numpad+", "f5" ...) and the engine key codes they stand for,
// the codes the platform gives keyboard events (vorl/platform/KeyCodes.h).
// A shifted punctuation character names its unshifted key ("~" and "`" are
// both 96); names are lower case and the table does no case folding.
//
// Threads: any. The table is built on its first use (a thread that asks
// meanwhile waits) and never changes afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

namespace client {

struct KeyNameHash {
    // FNV-1a over the name's bytes.
    size_t operator()(std::string_view name) const;
};

using KeyNameMap = std::unordered_map<std::string, int32_t, KeyNameHash>;

// The 119 names, exact bytes.
const KeyNameMap& keyNameTable();

// An action map's key text: lower-cased byte by byte, then looked up; a name
// the table does not hold (an empty text, "f13") gives 0, no key.
//
// Missing caller: the holodeck camera's action-map reader (the camera and
// client view issue) turns each string value of the map with this.
int32_t keyCodeFromName(std::string_view name);

}  // namespace client

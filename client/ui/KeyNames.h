// The key names of key-binding texts (the camera's action map: "w",
// "pageup", "numpad+", "f5" ...) and the engine key codes they stand for,
// the codes the platform gives keyboard events (vorl/platform/KeyCodes.h).
// A shifted punctuation character names its unshifted key ("~" and "`" are
// both 96); names are lower case and the table does no case folding (the
// camera's action-map reader lower-cases first, client::keyCodeFromName).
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

}  // namespace client

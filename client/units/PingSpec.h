// client::PingSpec: which sound and effect a map ping plays, a small spec the
// spec library loads, shares and frees like any other.
//
// The client ping entity (client/entities/ClientPing.cpp) fetches it.
#pragma once

#include <string>

#include "ky/Ref.h"
#include "ky/StringRange.h"

namespace ky {
class Json;
}

namespace vorl {
class ChangeWatcher;
class SpecLib;
}  // namespace vorl

namespace client {

struct PingSpec {
    // The spec library's parse step: the path, then parse(json).
    void parse(ky::StringRange path, const ky::Json& json, vorl::SpecLib& lib,
               ky::RefNoCount<vorl::ChangeWatcher> watcher);
    // Changes only audioCue and effectSpec, each to its key's text when the
    // key is there; a value that is not an object changes nothing.
    void parse(const ky::Json& json);

    std::string path;
    std::string audioCue;    // the cue played for the ping
    std::string effectSpec;  // the effect spec path shown for it
};

}  // namespace client

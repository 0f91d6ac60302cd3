// client::ClientAnimTreeSpec: a unit's animation tree file (the "animtree"
// of its model entry) as the spec library delivers it: the whole JSON
// document after "base_spec" merging, cached, shared and watched like any
// spec, and fetched off the main thread. Nothing is checked here: the
// tree's builder reads "blend_root" and "skeleton_controls" and logs what it
// cannot use.
#pragma once

#include <functional>

#include "client/units/SpecFetch.h"
#include "ky/Json.h"
#include "ky/Ref.h"
#include "ky/StringRange.h"

namespace ky {
class TaskQueue;
}

namespace vorl {
class ChangeWatcher;
class SpecLib;
}  // namespace vorl

namespace client {

struct ClientAnimTreeSpec {
    void parse(ky::StringRange path, const ky::Json& json, vorl::SpecLib& lib,
               ky::RefNoCount<vorl::ChangeWatcher> watcher);

    using FetchCallback = std::function<void(const ClientAnimTreeSpec*)>;
    // As the unit spec's fetch: loads on the library's loader queue, calls
    // back on `completions` with the spec or null (a file that is missing or
    // not JSON), never after a cancel has returned.
    //
    // Missing caller: the client unit, once its model is set.
    static ky::Ref<vorl::SpecFetch> fetchAsync(vorl::SpecLib& lib, ky::StringRange path, FetchCallback callback,
                                               ky::TaskQueue& completions,
                                               ky::RefNoCount<vorl::ChangeWatcher> watcher = nullptr);

    ky::Json json;  // null until parsed
};

}  // namespace client

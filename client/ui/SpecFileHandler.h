// The "spec" scheme: spec://<p> answers the game spec at the virtual path /<p>
// as compact JSON, its "base_spec" chain already merged by the spec library.
// The kit's cache never keeps these (no-cache); the handler keeps its own by
// path instead, dropped whenever the game installs another library.
//
// A load runs on the client's one loader thread ("QVLoaderPool") and is
// answered on the main thread; a cached spec is answered at once. A path
// with a ".." segment, a backslash or a NUL, a missing library and a spec
// that does not load are answered 404.
//
// Bounds: the cache holds at most kMaxCacheBytes; the oldest entries go
// first.
//
// Threads: serve on the main thread; loads on the loader pool, under the
// library lock taken shared; installSpecLib on the main thread takes it
// exclusively. The cache has a mutex of its own; no load holds it while it
// reads a file.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "client/ui/FileHandlers.h"

namespace ky {
class TaskQueue;
}
namespace vorl {
class SpecLib;
}

namespace client {

class SpecFileHandler : public CoherentUtilProtocol {
public:
    static constexpr uint64_t kMaxCacheBytes = 32ull << 20;

    SpecFileHandler(ky::TaskQueue& mainQueue, ky::TaskQueue& loaderPool);
    ~SpecFileHandler() override;

    // Takes the library lock exclusively (waiting for loads under way),
    // stores the library (borrowed; null: none) and empties the cache.
    void installSpecLib(vorl::SpecLib* library);

    bool serve(const std::string& url, const std::string& requestTag, int64_t ifModifiedSince, const Request& request,
               Response& response) override;

    size_t cachedSpecs() const;
    uint64_t cachedBytes() const;

    struct Core;

private:
    std::shared_ptr<Core> core;  // shared with the loads in flight
    ky::TaskQueue& mainQueue;
    ky::TaskQueue& loaderPool;
};

}  // namespace client

// The HTTP loader over libcurl's multi interface: every transfer runs on one
// worker thread "CurlHttpLoader", many at a time, with HTTP/2 where the server
// offers it. Results reach their handlers as tasks (net/HttpLoader.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "net/NetLimits.h"

namespace net {

class HttpLoader;

// What every request of a loader starts with; each request may change its own.
struct CurlHttpLoaderOptions {
    uint64_t maxBodyBytes = limits::kHttpMaxBodyBytes;
    int32_t timeoutSeconds = int32_t(limits::kHttpTimeoutSeconds);  // total; 0: no limit
};

// certificatePath names a PEM bundle of trusted authorities; when that file
// does not exist the system bundle is used, and an empty path means libcurl's
// default. Peers are always verified. Only http and https URLs are fetched,
// and redirects are not followed.
//
// Destroying the loader aborts the transfers in flight (handlers hear
// httpRequestAborted); requests that outlive it answer queries only.
std::unique_ptr<HttpLoader> createCurlHttpLoader(std::string certificatePath, CurlHttpLoaderOptions options = {});

}  // namespace net

// The HTTP loader over libcurl's multi interface: every transfer runs on one
// worker thread "CurlHttpLoader", many at a time, with HTTP/2 where the server
// offers it. Results reach their handlers as tasks (net/HttpLoader.h).
#pragma once

#include <memory>
#include <string>

namespace net {

class HttpLoader;

// certificatePath names a PEM bundle of trusted authorities; when that file
// does not exist the system bundle is used, and an empty path means libcurl's
// default. Peers are always verified. Only http and https URLs are fetched,
// and redirects are not followed.
//
// Destroying the loader aborts the transfers in flight (handlers hear
// httpRequestAborted); requests that outlive it answer queries only.
std::unique_ptr<HttpLoader> createCurlHttpLoader(std::string certificatePath);

}  // namespace net

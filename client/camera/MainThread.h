// The cameras and the client view's record run on the main thread only: the
// first call of checkCameraThread names that thread and every later call
// from another thread is a broken invariant (fatal, with a crash dump).
#pragma once

namespace client {

void checkCameraThread();

}  // namespace client

#include "client/camera/MainThread.h"

#include <thread>

#include "ky/Fatal.h"

namespace client {

void checkCameraThread()
{
    static const std::thread::id owner = std::this_thread::get_id();
    KY_CHECK(std::this_thread::get_id() == owner);
}

}  // namespace client

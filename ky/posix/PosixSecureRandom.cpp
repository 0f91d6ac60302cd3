// getrandom(2): blocks only until the kernel's pool is first initialised.
#include <sys/random.h>

#include <cerrno>
#include <cstdint>

#include "ky/Log.h"
#include "ky/SecureRandom.h"

namespace ky {

bool secureRandomBytes(void* out, size_t n)
{
    auto* bytes = static_cast<uint8_t*>(out);
    size_t filled = 0;
    while (filled < n) {
        const ssize_t got = getrandom(bytes + filled, n - filled, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            KY_LOG(Error) << "getrandom() failed, err=" << errno;
            return false;
        }
        filled += size_t(got);
    }
    return true;
}

}  // namespace ky

// ky::CriticalSection: a recursive lock usable from any thread, and
// ky::CriticalSectionLock, its scoped holder. Recursive because holders such
// as the log call back into code that takes the same lock (a sink that logs).
#pragma once

#include <mutex>

namespace ky {

using CriticalSection = std::recursive_mutex;

class CriticalSectionLock {
public:
    explicit CriticalSectionLock(CriticalSection& cs) : section(&cs), owns(true) { section->lock(); }
    ~CriticalSectionLock() { unlock(); }
    CriticalSectionLock(const CriticalSectionLock&) = delete;
    CriticalSectionLock& operator=(const CriticalSectionLock&) = delete;

    // Leaves the section early; the destructor then does nothing.
    void unlock()
    {
        if (owns) {
            owns = false;
            section->unlock();
        }
    }
    void lock()
    {
        if (!owns) {
            section->lock();
            owns = true;
        }
    }

private:
    CriticalSection* section;
    bool owns;
};

}  // namespace ky

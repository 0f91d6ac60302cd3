// ky::Counted: the base of every shared engine object. The reference count
// lives inside the object, so a raw pointer can become an owning ky::Ref again
// and ky::Ref works with a forward-declared type.
#pragma once

#include <atomic>
#include <cstdint>

namespace ky {

class Counted {
public:
    // Value of the count once a releaser has claimed the object for destruction.
    static constexpr int32_t kClaimed = -100;

    Counted() = default;
    // Copies are new objects: nobody owns them yet.
    Counted(const Counted&) : refCount(0) {}
    Counted& operator=(const Counted&) { return *this; }

    void addRef() { refCount.fetch_add(1, std::memory_order_relaxed); }

    // Gives up one reference. Exactly one releaser can see a given drop to 0;
    // it claims the object (0 -> kClaimed) and destroys it. A failed claim means
    // a new reference was taken in the meantime and the object lives on.
    void release()
    {
        if (refCount.fetch_sub(1, std::memory_order_acq_rel) - 1 != 0)
            return;
        int32_t expected = 0;
        if (refCount.compare_exchange_strong(expected, kClaimed, std::memory_order_acq_rel))
            destroy();
    }

    // The current count; only meaningful to the owner or in tests.
    int32_t useCount() const { return refCount.load(std::memory_order_acquire); }

protected:
    // Called once per claim by the releaser that won it. Classes that keep
    // non-owning indexes of their objects override it to revive or unindex.
    virtual void destroy() { delete this; }
    virtual ~Counted() = default;

    // Lets an overriding destroy() see whether the claim still holds.
    std::atomic<int32_t>& countForDestroy() { return refCount; }

private:
    std::atomic<int32_t> refCount{0};
};

}  // namespace ky

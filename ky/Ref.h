// ky::Ref: an owning one-pointer handle to a ky::Counted object.
// ky::RefNoCount: a borrowing handle that never touches the count; some
// ky::Ref must keep the object alive for as long as it is used.
// Handles are not synchronised: one handle object must not be assigned on one
// thread while another reads or assigns it.
#pragma once

#include <cstddef>
#include <utility>

namespace ky {

template <class T>
class Ref {
public:
    Ref() = default;
    Ref(std::nullptr_t) {}
    Ref(T* p) : ptr(p)
    {
        if (ptr)
            ptr->addRef();
    }
    Ref(const Ref& other) : Ref(other.ptr) {}
    template <class U>
    Ref(const Ref<U>& other) : Ref(other.get()) {}
    Ref(Ref&& other) noexcept : ptr(std::exchange(other.ptr, nullptr)) {}
    ~Ref()
    {
        if (ptr)
            ptr->release();
    }

    // Takes the new reference before releasing the old one, so an object that
    // only the old one kept alive (its child, say) survives the assignment.
    Ref& operator=(const Ref& other) { return assign(other.ptr); }
    Ref& operator=(T* p) { return assign(p); }
    Ref& operator=(std::nullptr_t) { return assign(nullptr); }
    Ref& operator=(Ref&& other) noexcept
    {
        if (this != &other) {
            T* old = std::exchange(ptr, std::exchange(other.ptr, nullptr));
            if (old)
                old->release();
        }
        return *this;
    }

    T* get() const { return ptr; }
    T* operator->() const { return ptr; }
    T& operator*() const { return *ptr; }
    explicit operator bool() const { return ptr != nullptr; }

    friend bool operator==(const Ref& a, const Ref& b) { return a.ptr == b.ptr; }
    friend bool operator==(const Ref& a, const T* b) { return a.ptr == b; }
    friend bool operator==(const Ref& a, std::nullptr_t) { return a.ptr == nullptr; }

private:
    Ref& assign(T* p)
    {
        if (p == ptr)
            return *this;
        if (p)
            p->addRef();
        T* old = ptr;
        ptr = p;
        if (old)
            old->release();
        return *this;
    }

    T* ptr = nullptr;
};

template <class T>
class RefNoCount {
public:
    RefNoCount() = default;
    RefNoCount(std::nullptr_t) {}
    RefNoCount(T* p) : ptr(p) {}
    template <class U>
    RefNoCount(const Ref<U>& r) : ptr(r.get()) {}

    T* get() const { return ptr; }
    T* operator->() const { return ptr; }
    T& operator*() const { return *ptr; }
    explicit operator bool() const { return ptr != nullptr; }

    friend bool operator==(const RefNoCount& a, const RefNoCount& b) { return a.ptr == b.ptr; }

private:
    T* ptr = nullptr;
};

}  // namespace ky

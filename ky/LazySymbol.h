// ky::LazySymbol: a static name record that interns its text on first use.
//
//   static ky::LazySymbol kSimCreated("sim_created");
//   ky::Ref<ky::Symbol> name = kSimCreated.get();
//
// The record is constant-initialised, so it can be used from any static
// initialiser. Once interned, the symbol is kept for the rest of the process.
#pragma once

#include <atomic>

namespace ky {

class Symbol;

class LazySymbol {
public:
    constexpr explicit LazySymbol(const char* text) : text_(text) {}
    LazySymbol(const LazySymbol&) = delete;
    LazySymbol& operator=(const LazySymbol&) = delete;

    // The symbol of the text (its bytes up to the terminating zero), borrowed: the
    // record holds a reference that is never given up. Two threads that get it at
    // once both intern the text and receive the same symbol.
    Symbol* get();

    const char* text() const { return text_; }

private:
    const char* text_;
    std::atomic<Symbol*> symbol_{nullptr};  // holds one reference once set
};

}  // namespace ky

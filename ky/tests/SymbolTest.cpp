#include "ky/Symbol.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "ky/LazySymbol.h"
#include "ky/SymbolTable.h"

namespace {

using ky::Ref;
using ky::Symbol;
using ky::SymbolTable;

TEST(Symbol, Fnv1HashValues) {
    EXPECT_EQ(ky::fnv1Hash64(""), 0xcbf29ce484222325ull);
    EXPECT_EQ(ky::fnv1Hash64("a"), 0xaf63bd4c8601b7beull);
    EXPECT_EQ(ky::fnv1Hash64("ab"), 0x08326707b4eb37b8ull);
    const char high[] = {char(0xff)};
    EXPECT_EQ(ky::fnv1Hash64(ky::StringRange(high, 1)), (0xcbf29ce484222325ull * 0x100000001b3ull) ^ 0xffull)
        << "bytes are hashed unsigned";
}

TEST(Symbol, InterningIsByExactBytes) {
    Ref<SymbolTable> table(new SymbolTable);
    Ref<Symbol> a = table->intern("sim_created");
    Ref<Symbol> b = table->intern(std::string("sim_created"));
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->useCount(), 2);
    EXPECT_EQ(a->name(), "sim_created");

    const Ref<Symbol> upper = table->intern("Sim_Created");
    EXPECT_NE(upper, a);
    const Ref<Symbol> empty = table->intern("");
    EXPECT_EQ(empty, table->intern(ky::StringRange()));
    EXPECT_EQ(empty->name(), "");
    const char withZero[] = {'a', '\0', 'b'};
    const Ref<Symbol> zero = table->intern(ky::StringRange(withZero, 3));
    EXPECT_NE(zero, table->intern("a"));
    EXPECT_EQ(zero->name().size(), 3u);
    EXPECT_EQ(table->size(), 4u);
}

TEST(Symbol, LastHandleRemovesTheSymbol) {
    Ref<SymbolTable> table(new SymbolTable);
    Ref<Symbol> a = table->intern("planet");
    Ref<Symbol> keep = table->intern("other");
    EXPECT_EQ(table->size(), 2u);
    Ref<Symbol> copy = a;
    a = nullptr;
    EXPECT_EQ(table->size(), 2u);
    copy = nullptr;
    EXPECT_EQ(table->size(), 1u);
    const Ref<Symbol> again = table->intern("planet");
    EXPECT_EQ(again->useCount(), 1);
    EXPECT_EQ(table->size(), 2u);
    EXPECT_EQ(keep->name(), "other");
}

TEST(Symbol, SymbolsKeepTheirTableAlive) {
    Ref<Symbol> s;
    {
        Ref<SymbolTable> table(new SymbolTable);
        s = table->intern("orphan");
        EXPECT_EQ(table->useCount(), 2);
    }
    // The table lives on through the symbol and still serves lookups of it.
    EXPECT_EQ(s->name(), "orphan");
    s = nullptr;  // frees symbol and table; the sanitizer build catches a slip here
}

TEST(Symbol, ProcessTableIsSharedAcrossThreads) {
    constexpr int kThreads = 4;
    std::latch start(kThreads);
    std::vector<SymbolTable*> seen(kThreads);
    std::vector<Ref<Symbol>> symbols(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            seen[i] = SymbolTable::instance();
            symbols[i] = seen[i]->intern("fresh name from every thread");
        });
    }
    for (auto& t : threads)
        t.join();
    for (int i = 1; i < kThreads; ++i) {
        EXPECT_EQ(seen[i], seen[0]);
        EXPECT_EQ(symbols[i], symbols[0]);
    }
    EXPECT_EQ(symbols[0]->useCount(), kThreads);
}

// Releases of the last handle race with interns of the same name: every handle
// must stay valid and every count must match the handles that exist.
TEST(Symbol, ReleaseRacingInternKeepsCountsExact) {
    Ref<SymbolTable> table(new SymbolTable);
    constexpr int kThreads = 4;
    constexpr int kRounds = 20000;
    std::latch start(kThreads);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            start.arrive_and_wait();
            for (int i = 0; i < kRounds; ++i) {
                Ref<Symbol> s = table->intern("contended");
                if (s->name() != "contended" || s->useCount() < 1)
                    wrong.fetch_add(1);
                Ref<Symbol> copy = s;  // copies and releases without the table lock
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(table->size(), 0u);
    const Ref<Symbol> after = table->intern("contended");
    EXPECT_EQ(after->useCount(), 1);
    EXPECT_EQ(table->size(), 1u);
}

ky::LazySymbol kLazyName("lazy_name");

TEST(LazySymbol, InternsOnceAndKeepsTheSymbol) {
    constexpr int kThreads = 4;
    std::latch start(kThreads);
    std::vector<Symbol*> got(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            got[i] = kLazyName.get();
        });
    }
    for (auto& t : threads)
        t.join();
    for (Symbol* s : got)
        EXPECT_EQ(s, got[0]);
    EXPECT_EQ(got[0]->name(), "lazy_name");
    EXPECT_EQ(got[0]->useCount(), 1) << "the record holds exactly one reference";
    const Ref<Symbol> direct = SymbolTable::instance()->intern("lazy_name");
    EXPECT_EQ(direct, got[0]);
}

}  // namespace

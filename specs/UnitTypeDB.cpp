/*
 * Fills States with unit specs and answers lookups from the current one. Reloads and merges
 * prepare their State first and swap it in through publishLocked, which parks the old one in
 * `retired`. Within a State, the sets are bits over one index, so a bit has meaning only together
 * with that index.
 */
#include "specs/UnitTypeDB.h"

#include "ky/Hash.h"
#include "ky/Log.h"
#include "specs/SpecCallbacks.h"
#include "specs/UnitSpec.h"
#include "trelproto/records/UnitEvents.h"
#include "vorl/fs/ChangeWatcher.h"

namespace {

// The unit list as the spec library's parse callbacks take it.
struct UnitList : UnitListSpec {
    static void parse(UnitList& spec, ky::StringRange name, const ky::Json& json)
    {
        UnitListSpec::parse(spec, name.view(), json);
    }
};

}  // namespace

size_t UnitTypeDB::KeyHash::operator()(std::string_view s) const
{
    return size_t(ky::fnv1a64(s.data(), s.size()));
}

UnitTypeDB::State::State() : index(std::make_shared<UnitSpecIndex>())
{
    // The sets need their index before resetCache runs, because it copies `empty` into the cache.
    empty.index = index;
    all.index = index;
    resetCache();
}

UnitTypeDB::State::State(const State& other)
    : index(std::make_shared<UnitSpecIndex>(*other.index)), perType(other.perType), all(other.all)
{
    empty.index = index;
    all.index = index;
    // The copied sets still point at the other State's index. Their bits stay correct after the
    // switch because this index starts as a copy with the same positions.
    for (auto& [type, set] : perType)
        set.index = index;
    resetCache();
}

void UnitTypeDB::State::resetCache()
{
    cache.clear();
    // An empty text hits this entry and gets the empty set without reaching the evaluator, which
    // would log it as an invalid start.
    cache.emplace(std::string(), empty);
}

void UnitTypeDB::State::registerSpec(const UnitSpec* spec)
{
    // One position serves as the spec's bit everywhere: a Tank (4) and Land (36) spec at position
    // 5 sets bit 5 in perType[4], perType[36] and `all`.
    uint32_t position = index->indexOf(spec);
    for (int t = 0; t < kUnitTypeCount; ++t) {
        if (!spec->unit_types.contains(uint8_t(t)))
            continue;
        auto [it, added] = perType.try_emplace(uint8_t(t));
        if (added)
            it->second.index = index;
        it->second.insertPosition(position);
    }
    all.insertPosition(position);
}

UnitTypeDB::UnitTypeDB(vorl::SpecLib& lib, ky::StringRange unitListPath, ky::TaskQueue& queue)
    : lib(lib), queue(queue), unitListPath(unitListPath.toString()), current(std::make_unique<State>())
{
    // `current` must already exist, since publishing retires it. When the list loads, construction
    // ends at generation 2 with two retired States.
    if (!this->unitListPath.empty())
        reloadUnitSpecs();
}

UnitTypeDB::~UnitTypeDB()
{
    ky::Ref<vorl::ChangeWatcher> w;
    {
        std::lock_guard<std::recursive_mutex> g(lock);
        // Taken out under the lock but released after it is dropped, as the watcher's callback
        // takes the same lock.
        w = std::move(watcher);
    }
    vorl::release(w);
}

void UnitTypeDB::publishLocked(std::unique_ptr<State> next)
{
    retired.push_back(std::move(current));
    current = std::move(next);
    // Raised after the swap, so a holder that sees the new number without the lock finds the new
    // State, or a later one, at its next lookup.
    ++generation;
}

void UnitTypeDB::reset()
{
    std::lock_guard<std::recursive_mutex> g(lock);
    publishLocked(std::make_unique<State>());
    if (!unitListPath.empty())
        vorl::watch(watcher, [this] { reloadUnitSpecs(); }, queue);
}

void UnitTypeDB::reloadUnitSpecs()
{
    // Runs first to arm the watcher the loads below are given; if the list then fails to load, the
    // database stays empty.
    reset();
    ky::Ref<vorl::ChangeWatcher> w;
    {
        std::lock_guard<std::recursive_mutex> g(lock);
        w = watcher;
    }
    UnitList* list = loadSpec<UnitList>(lib, unitListPath, w.get());
    if (!list) {
        KY_LOG_FLOOD(Error) << "Failed to load unit list";
        return;
    }
    // Built without the lock while the library loads; nobody sees it until
    // it is whole.
    auto next = std::make_unique<State>();
    for (const std::string& path : list->units) {
        const UnitSpec* spec = loadSpec<UnitSpec>(lib, path, w.get());
        if (!spec) {
            KY_LOG_FLOOD(Error) << "Failed to load unit spec: " << path;
            continue;
        }
        next->registerSpec(spec);
    }
    std::lock_guard<std::recursive_mutex> g(lock);
    publishLocked(std::move(next));
}

void UnitTypeDB::addUnitSpecs(UnitTypeDB& other)
{
    // Both locks, in address order, so that two databases adding each other
    // cannot deadlock.
    std::unique_lock<std::recursive_mutex> first(this < &other ? lock : other.lock, std::defer_lock);
    std::unique_lock<std::recursive_mutex> second(this < &other ? other.lock : lock, std::defer_lock);
    first.lock();
    if (&other != this)
        second.lock();
    auto next = std::make_unique<State>(*current);
    const State& from = *other.current;
    // Specs are carried over by pointer, not by bit, because the two indexes number them
    // independently: bit 3 there may be position 7 here.
    for (int32_t bit = from.all.bits.nextSetBit(-1); bit >= 0; bit = from.all.bits.nextSetBit(bit))
        if (const UnitSpec* spec = from.index->specAt(uint32_t(bit)))
            next->registerSpec(spec);
    publishLocked(std::move(next));
}

const UnitSpecSet& UnitTypeDB::getSpecsOfType(uint8_t type)
{
    std::lock_guard<std::recursive_mutex> g(lock);
    // Uses find rather than operator[], which would insert into a published State. kNoUnitType is
    // never a key, so it yields the empty set.
    auto it = current->perType.find(type);
    return it == current->perType.end() ? current->empty : it->second;
}

const UnitSpecSet& UnitTypeDB::evalExpressionCached(ky::StringRange text)
{
    std::lock_guard<std::recursive_mutex> g(lock);
    // The exact bytes are the key: texts that differ only in spaces are
    // different entries.
    auto it = current->cache.find(text.view());
    if (it != current->cache.end())
        return it->second;
    // Faulty texts are stored too, so each is evaluated and logged once per State.
    UnitSpecSet result = evalExpression(text);
    return current->cache.emplace(text.toString(), std::move(result)).first->second;
}

void UnitTypeDB::releaseRetired()
{
    std::vector<std::unique_ptr<State>> old;
    {
        std::lock_guard<std::recursive_mutex> g(lock);
        old.swap(retired);
    }
    // Freed outside the lock; copies of their sets keep their own index.
}

size_t UnitTypeDB::retiredStateCount()
{
    std::lock_guard<std::recursive_mutex> g(lock);
    return retired.size();
}

UnitSpecSet UnitTypeDB::allSpecs()
{
    std::lock_guard<std::recursive_mutex> g(lock);
    return current->all;
}

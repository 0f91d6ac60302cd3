/*
 * Keeps armed alarms in a multimap ordered by key and delivered ones in an idle set until they are
 * inserted again. An entry's scheduled flag tells which of the two holds it, and so whether its
 * stored position may be used.
 */
#include "ky/AlarmSchedule.h"

#include <algorithm>

namespace ky {

bool AlarmSchedule::insert(AlarmEntry* entry, std::int64_t key) {
    idle.erase(entry);
    // A multimap inserts at the upper end of the equal range: scheduling order
    // among equal keys is kept.
    entry->position = schedule.insert({key, entry});
    entry->scheduled = true;
    return entry->position == schedule.begin();
}

bool AlarmSchedule::move(AlarmEntry* entry, std::int64_t key) {
    schedule.erase(entry->position);
    entry->position = schedule.insert({key, entry});
    return entry->position == schedule.begin();
}

void AlarmSchedule::remove(AlarmEntry* entry) {
    if (entry->scheduled) {
        schedule.erase(entry->position);
        entry->scheduled = false;
    } else {
        idle.erase(entry);
    }
}

void AlarmSchedule::deliverUpTo(std::int64_t limit) {
    // Keys equal to limit are included. Map nodes stay until the erase after the loop, so deleting
    // a detached entry does not disturb the iteration.
    const AlarmMap::iterator end = schedule.upper_bound(limit);
    for (AlarmMap::iterator it = schedule.begin(); it != end; ++it) {
        AlarmEntry* entry = it->second;
        // With due 100 and period 50, a pass at 120 gives 150, keeping the phase; a pass at 400
        // gives 400.
        entry->due = std::max(entry->due + entry->period, limit);
        entry->scheduled = false;
        if (entry->handle) {
            entry->queue->enqueue(entry->callback);
            idle.insert(entry);
        } else {
            entry->queue->enqueue(std::move(entry->callback));
            delete entry;
        }
    }
    schedule.erase(schedule.begin(), end);
}

std::vector<AlarmEntry*> AlarmSchedule::takeAll() {
    std::vector<AlarmEntry*> all;
    all.reserve(schedule.size() + idle.size());
    for (auto& [key, entry] : schedule) {
        entry->scheduled = false;
        all.push_back(entry);
    }
    all.insert(all.end(), idle.begin(), idle.end());
    schedule.clear();
    idle.clear();
    return all;
}

}  // namespace ky

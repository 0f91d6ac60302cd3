// ky::AlarmSchedule: the alarm bookkeeping both alarm clocks share. Internal to
// the clocks; every call is made with the owning clock's mutex held.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "ky/TaskQueue.h"

namespace ky {

class IntervalAlarm;
struct AlarmEntry;

using AlarmMap = std::multimap<std::int64_t, AlarmEntry*>;

// One alarm. Times are in clock units: microseconds on the simulated clock,
// ticks since the start on the real one.
struct AlarmEntry {
    std::int64_t due = 0;
    std::int64_t period = 0;          // 0 for a one-shot alarm
    Task callback;
    TaskQueue* queue = nullptr;       // not owned
    IntervalAlarm* handle = nullptr;  // null once detached
    bool scheduled = false;
    AlarmMap::iterator position;      // valid while scheduled
};

// The schedule (due key -> entry, equal keys in insertion order) and the idle
// set (delivered entries awaiting rearm). The schedule owns nothing: entries
// are created and destroyed by the clocks.
class AlarmSchedule {
public:
    // Schedules an unscheduled entry at key, after every entry with that key,
    // and takes it out of the idle set. True when it is now the first entry.
    bool insert(AlarmEntry* entry, std::int64_t key);
    // Moves a scheduled entry to key (after the entries already there). True
    // when it is now the first entry.
    bool move(AlarmEntry* entry, std::int64_t key);
    // Takes an entry out of the schedule or the idle set, wherever it is.
    void remove(AlarmEntry* entry);

    bool empty() const { return schedule.empty(); }
    std::int64_t firstKey() const { return schedule.begin()->first; }

    // The delivery pass: every entry keyed at or before limit, in schedule
    // order, gets due = max(due + period, limit), is unscheduled and has a copy
    // of its callback enqueued; entries with a handle go idle, detached ones
    // are destroyed.
    void deliverUpTo(std::int64_t limit);

    // Empties the schedule and the idle set, handing their entries over.
    std::vector<AlarmEntry*> takeAll();

private:
    AlarmMap schedule;
    std::set<AlarmEntry*> idle;
};

}  // namespace ky

// client::PendingEvents: the events an entity's history reported before its
// spec arrived (audio-visual effects, beams, projectiles), kept in time
// order until the spec comes and they play. A spec that never loads must
// not let the list grow for the whole game: past kMaxPendingEvents the
// earliest are dropped (the latest are the ones worth playing late), with
// one WARN line per list naming its spec.
//
// Threads: its owner's (the thread that runs the client views).
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "client/entities/ClientEntity.h"
#include "ky/Log.h"

namespace client {

template <class Key> class PendingEvents {
public:
    static constexpr size_t kMaxPendingEvents = 256;

    // Adds `keys` in time order (equal times keep their arrival order),
    // then drops the earliest beyond the cap.
    void add(std::span<const Key> keys, const std::string& specPath)
    {
        insertInTimeOrder(list, keys);
        if (list.size() <= kMaxPendingEvents)
            return;
        if (!warned) {
            warned = true;
            KY_LOG(Warn) << "More than " << kMaxPendingEvents << " events wait for the spec [" << specPath
                         << "]; the earliest are dropped";
        }
        list.erase(list.begin(), list.begin() + std::ptrdiff_t(list.size() - kMaxPendingEvents));
    }
    // Hands the list over, leaving it empty.
    std::vector<Key> take()
    {
        std::vector<Key> out;
        out.swap(list);
        return out;
    }
    bool empty() const { return list.empty(); }
    size_t size() const { return list.size(); }
    const std::vector<Key>& events() const { return list; }

private:
    std::vector<Key> list;
    bool warned = false;
};

}  // namespace client

// PlayerHistory: one player (entity type 1): name, army and the chat lines
// the player sent, several of which may share a time.
#pragma once

#include <cstdint>
#include <string>

#include "history/EventCurve.h"
#include "history/KindHistory.h"

struct PlayerHistoryStorage;

class PlayerHistory final : public KindHistory<PlayerHistory> {
public:
    static constexpr uint32_t kType = 1;
    static constexpr const char* kTypeName = "Player";
    using Storage = PlayerHistoryStorage;

    PlayerHistory(HistoryWorld* world, uint32_t id, int32_t spawnTime, const std::string& name, uint32_t army);
    PlayerHistory(HistoryWorld* world, trelproto::Reader& r);
    // Keys as stored; an empty chat stays empty.
    PlayerHistory(HistoryWorld* world, const PlayerHistoryStorage& s);

    PlayerHistoryStorage storage() const;
    static const auto& fieldTable();

    std::string name;
    uint32_t army = 0xFFFFFFFF;
    EventCurve<std::string> chat;
};

extern template class KindHistory<PlayerHistory>;

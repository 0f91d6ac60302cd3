// StatsEvaluator: the "stats" viewpoint evaluator behind the statistics
// screens. It streams the armies' histories only: every field of the armies
// the client sees with, the retire time and defeat of the others, over the
// valid range, and answers each evaluator message with one empty one.
#pragma once

#include <cstdint>
#include <vector>

#include "ky/BitVec.h"
#include "server/history/ViewpointEvaluator.h"

class ArmyHistory;

// Made by the game server core (not built yet) when it creates the history
// server, after the timescope factory.
class StatsEvaluatorFactory final : public ViewpointEvaluatorFactory {
public:
    std::string_view name() const override { return "stats"; }
    std::unique_ptr<ViewpointEvaluator> create(ViewpointServer& viewpoint) override;
};

class StatsEvaluator final : public ViewpointEvaluator {
public:
    // Every army field; what a client seeing with the army gets.
    static constexpr uint64_t kSeenArmyMask = 0x7FFFFFF;
    // The retire time and `defeated`: what every client gets of every army.
    static constexpr uint64_t kUnseenArmyMask = 0x800001;

    // Runs the first change pass: the caller holds the history lock shared.
    explicit StatsEvaluator(ViewpointServer& viewpoint);

    // The payload is not read: any message asks for one empty answer.
    void processMessageEx(trelproto::Reader& r) override;
    void processHistoryChanges() override;
    void update(float dt) override;
    void setVisionBits(const ky::BitVec& bits) override;
    void historyTruncated() override {}

private:
    ViewpointServer& viewpoint;
    ky::BitVec visionBits;
    uint32_t lastChangeCount = 0;
    uint64_t nextScanIndex = 0;  // first world slot not yet looked at
    // By army index; null where no army has that index. Only grows: a rewind
    // replaces the evaluator.
    std::vector<ArmyHistory*> armies;
    uint64_t cursor = 0;  // where the next update starts, so a refused army goes first
    bool replyPending = false;
};

/*
 * Caches the controller: creating or destroying an entry only edits the shared list, and the next
 * setClaim compares all claims again and records a change.
 */
#include "sim/planets/PlanetWeaponControl.h"

#include <algorithm>

#include "sim/armies/SimArmy.h"
#include "trelproto/records/PlanetWeaponInfo.h"

ControlPointEntry::ControlPointEntry(PlanetWeaponControl* control) : control_(control)
{
    if (control_)
        control_->entries_.push_back(this);
}

ControlPointEntry::~ControlPointEntry()
{
    if (!control_)
        return;
    auto& list = control_->entries_;
    auto it = std::find(list.begin(), list.end(), this);
    if (it != list.end())
        list.erase(it);
}

void ControlPointEntry::setClaim(SimArmy* army, int32_t time)
{
    claimingArmy_ = army;
    if (!control_ || control_->entries_.empty())
        return;
    SimArmy* controller = control_->entries_.front()->claimingArmy_;
    // Once a mismatch sets null it stays null: claims A, B, none give A, then null at B, which
    // none matches.
    for (const ControlPointEntry* e : control_->entries_)
        if (e->claimingArmy_ != controller)
            controller = nullptr;
    if (controller == control_->controllingArmy_)
        return;
    control_->controllingArmy_ = controller;
    auto& rec = control_->recorder;
    // The controller has already changed here; only the record is skipped, since the new step
    // copies its other fields from an earlier one.
    if (!rec.bound() || rec.curve->empty())
        return;
    PlanetWeaponInfo info = rec.curve->sample(time);
    info.controllingArmy = controller ? controller->id() : 0xFFFFFFFFu;
    rec.curve->appendStep(rec.history, rec.mask, time, info);
}

#include "client/entities/ParticleSystemDirect.h"

#include <cstring>
#include <limits>

#include "ky/Hash.h"

namespace vorl {

namespace {
constexpr float kFarthest = std::numeric_limits<float>::max();
constexpr int32_t kStatusMode = 3;
constexpr int32_t kIconMode = 2;
}  // namespace

ParticleSystemDirectGroupBase::~ParticleSystemDirectGroupBase()
{
    if (owner) {
        auto it = owner->groups.find(groupKey);
        if (it != owner->groups.end() && it->second == this)
            owner->groups.erase(it);
    }
}

template <class T> void ParticleSystemDirectGroup<T>::commitStaged()
{
    const uint64_t n = staged.size();
    if (n == 0 || !group)
        return;
    if (void* room = group->allocate(n))
        std::memcpy(room, staged.data(), n * sizeof(T));
}

ParticleSystemDirect::ParticleSystemDirect(ky::Ref<ren::ParticleSystem> renderer)
{
    if (renderer)
        groups_ = renderer->createGroupCollection(false);
}

ParticleSystemDirect::~ParticleSystemDirect()
{
    for (auto& [key, group] : groups)
        group->owner = nullptr;
}

void ParticleSystemDirect::setCollectionFlag()
{
    if (groups_)
        groups_->setPassFlag(true);
}

uint64_t ParticleSystemDirect::groupKey(uint64_t m, ky::StringRange technique, uint32_t recordType, int32_t mode)
{
    const uint64_t f = ky::fnv1a64(technique.data(), technique.size());
    uint64_t key = m ^ (f + (m << 12) + (m >> 4) + 0x9E3779B97F4A7C15ull);
    const uint32_t kind[2] = {recordType, uint32_t(mode)};
    return ky::fnv1a64(kind, sizeof kind, key);
}

template <class T>
ky::Ref<ParticleSystemDirectGroup<T>> ParticleSystemDirect::getGroup(Material material, ky::StringRange technique,
                                                                     uint32_t recordType, uint32_t channels,
                                                                     int32_t mode)
{
    const uint64_t hash = material ? material->hash() : 0;
    const uint64_t key = groupKey(hash, technique, recordType, mode);
    ParticleSystemDirectGroupBase*& entry = groups[key];
    if (entry)
        return static_cast<ParticleSystemDirectGroup<T>*>(entry);
    auto* g = new ParticleSystemDirectGroup<T>(this, key);
    if (groups_) {
        g->group = groups_->createGroup(channels, std::move(material), technique, mode, kFarthest);
        if (g->group)
            g->group->setBounds(0, 0, 0, kFarthest);  // never culled
    }
    entry = g;
    return ky::Ref<ParticleSystemDirectGroup<T>>(g);
}

ky::Ref<ParticleSystemDirectGroup<ParticleDirect::StatusIcon>> ParticleSystemDirect::getStatusGroup(
    Material material, ky::StringRange technique)
{
    return getGroup<ParticleDirect::StatusIcon>(std::move(material), technique, 2, 5, kStatusMode);
}

ky::Ref<ParticleSystemDirectGroup<ParticleDirect::ScreenIcon>> ParticleSystemDirect::getIconGroup(
    Material material, ky::StringRange technique)
{
    return getGroup<ParticleDirect::ScreenIcon>(std::move(material), technique, 1, 4, kIconMode);
}

ky::Ref<ParticleSystemDirectGroup<ParticleDirect::Basic>> ParticleSystemDirect::getBasicGroup(
    Material material, ky::StringRange technique, int32_t mode)
{
    return getGroup<ParticleDirect::Basic>(std::move(material), technique, 0, 4, mode);
}

void ParticleSystemDirect::clear()
{
    for (auto& [key, group] : groups)
        group->clearStaged();
}

void ParticleSystemDirect::commit()
{
    for (auto& [key, group] : groups)
        group->commitStaged();
}

template class ParticleSystemDirectGroup<ParticleDirect::Basic>;
template class ParticleSystemDirectGroup<ParticleDirect::ScreenIcon>;
template class ParticleSystemDirectGroup<ParticleDirect::StatusIcon>;

}  // namespace vorl

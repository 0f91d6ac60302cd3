#include "vorl/resources/Material.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <list>
#include <unordered_map>
#include <vector>

#include "ky/Fatal.h"
#include "ky/Hash.h"
#include "vorl/render/Texture.h"
#include "vorl/resources/BoundParameterBlock.h"

namespace vorl {

namespace {

constexpr uint64_t kP = ky::kFnv1aPrime;
constexpr uint64_t kB = ky::kFnv1aOffsetBasis;
constexpr uint64_t kP2 = 0x366000002E329ull;  // kP * kP modulo 2^64
static_assert(kP * kP == kP2);
constexpr size_t kRecentLimit = 32;

template <size_t N>
uint64_t hashValueBytes(uint64_t h, const std::array<float, N>& value)
{
    unsigned char bytes[N * sizeof(float)];
    std::memcpy(bytes, value.data(), sizeof bytes);
    for (unsigned char b : bytes)
        h = (h * kP) ^ b;
    return h;
}

template <class Map>
uint64_t hashNamedValues(uint64_t h, const Map& map)
{
    for (const auto& [name, value] : map) {
        h *= kP;
        for (unsigned char c : name)
            h = (h ^ c) * kP;
        h = hashValueBytes(h, value);
    }
    return h;
}

template <size_t N>
bool sameBits(const std::array<float, N>& a, const std::array<float, N>& b)
{
    return std::memcmp(a.data(), b.data(), N * sizeof(float)) == 0;
}

}  // namespace

// The one registry of frozen materials. It is made on first use and never
// freed, so that materials released during static destruction still find
// its shut-down flag; shutdown() runs at exit and empties it.
class MaterialRegistry {
public:
    static MaterialRegistry& get()
    {
        static MaterialRegistry* registry = new MaterialRegistry;
        return *registry;
    }

    std::recursive_mutex mutex;
    std::atomic<bool> shutDown{false};

    // Frozen materials by hash; a bucket holds distinct materials whose hashes
    // collide. Entries are matched by identity on removal, never by content,
    // so a dying material cannot take an equal successor's entry with it.
    std::unordered_map<uint64_t, std::vector<MaterialData*>> frozen;

    struct Recent {
        ky::Ref<MaterialData> source;
        ky::Ref<MaterialData> result;
    };
    std::list<Recent> recentList;  // least recently used first
    std::unordered_map<const MaterialData*, std::list<Recent>::iterator> recentMap;

    void removeFrozen(MaterialData* data)
    {
        auto it = frozen.find(data->cachedHash.load());
        if (it == frozen.end())
            return;
        auto& bucket = it->second;
        bucket.erase(std::remove(bucket.begin(), bucket.end(), data), bucket.end());
        if (bucket.empty())
            frozen.erase(it);
    }

    void shutdown()
    {
        std::list<Recent> recent;
        {
            std::lock_guard lock(mutex);
            std::vector<ky::Ref<BoundParameterBlock>> blocks;
            for (auto& [hash, bucket] : frozen)
                for (MaterialData* d : bucket) {
                    blocks.push_back(std::move(d->boundBlock));
                    d->boundLayout = nullptr;
                }
            blocks.clear();
            recentMap.clear();
            recent.swap(recentList);
            // Releasing the recent entries may destroy materials, which take
            // the lock again (it is recursive) and leave the frozen map.
            recent.clear();
            shutDown.store(true);
            frozen.clear();
        }
    }

private:
    struct ExitHook {
        ~ExitHook() { MaterialRegistry::get().shutdown(); }
    };
    MaterialRegistry() { static ExitHook hook; }
};

namespace {
// Made at static initialisation, so the registry and its exit hook exist
// before any material does.
[[maybe_unused]] MaterialRegistry& earlyRegistry = MaterialRegistry::get();
}  // namespace

MaterialParameters::MaterialParameters() = default;
MaterialParameters::MaterialParameters(const MaterialParameters&) = default;
MaterialParameters& MaterialParameters::operator=(const MaterialParameters&) = default;
MaterialParameters::~MaterialParameters() = default;

uint64_t MaterialParameters::hash() const
{
    uint64_t h = kB;
    h = hashNamedValues(h, vectors);
    h = hashNamedValues(h, matrices);
    for (const auto& [name, texture] : textures) {
        for (unsigned char c : name)
            h = (h * kP) ^ c;
        h = (h * kP2) ^ (reinterpret_cast<uintptr_t>(texture.get()) & 0xff);
    }
    return h;
}

MaterialData::MaterialData(ky::StringRange shaderName) : shader(shaderName.toString()) {}

MaterialData::MaterialData(const MaterialData& other)
    : ky::Counted(), shader(other.shader), params(other.params), cachedHash(other.cachedHash.load()),
      flagByte(other.flagByte)
{
}

MaterialData::~MaterialData()
{
    MaterialRegistry& r = MaterialRegistry::get();
    if (frozen && !r.shutDown.load()) {
        std::lock_guard lock(r.mutex);
        if (!r.shutDown.load())
            r.removeFrozen(this);
    }
}

void MaterialData::destroy()
{
    MaterialRegistry& r = MaterialRegistry::get();
    if (r.shutDown.load()) {
        delete this;
        return;
    }
    {
        std::unique_lock lock(r.mutex);
        if (countForDestroy().load() != kClaimed)
            return;
    }
    // Deleted after the lock: the destructor's body leaves the frozen set
    // under the lock (until then the set's lookups only read the claimed
    // count), and the members go after it, outside. A material's textures
    // may take their renderer's list lock as they go, and that lock is held
    // while scenes and particle groups intern materials.
    delete this;
}

Material MaterialData::create(ky::StringRange shaderName)
{
    return Material(ky::Ref<MaterialData>(new MaterialData(shaderName)));
}

Material MaterialData::createWithTexture(ky::StringRange shaderName, ky::StringRange parameterName,
                                         ky::Ref<Texture> texture)
{
    ky::Ref<MaterialData> data(new MaterialData(shaderName));
    data->params.textures[parameterName.toString()] = std::move(texture);
    return Material(std::move(data));
}

void MaterialData::setVector(ky::StringRange name, const MaterialVector& value)
{
    auto it = params.vectors.find(name.view());
    if (it == params.vectors.end())
        params.vectors.emplace(name.toString(), value);
    else
        it->second = value;
    cachedHash = 0;
    dropBoundParameters();
}

void MaterialData::setTexture(ky::StringRange name, ky::Ref<Texture> texture)
{
    auto it = params.textures.find(name.view());
    if (it == params.textures.end())
        params.textures.emplace(name.toString(), std::move(texture));
    else
        it->second = std::move(texture);
    cachedHash = 0;
    dropBoundParameters();
}

void MaterialData::dropBoundParameters()
{
    ky::Ref<BoundParameterBlock> old = std::move(boundBlock);
    boundLayout = nullptr;
}

uint64_t MaterialData::hash()
{
    // A nonzero value is final until an in-place edit, which only the sole
    // owner makes, so it may be read without the lock.
    if (uint64_t h = cachedHash.load(std::memory_order_acquire))
        return h;
    std::lock_guard lock(mutex);
    if (cachedHash == 0) {
        uint64_t h1 = kB * kP;
        for (unsigned char c : shader)
            h1 = (h1 ^ c) * kP;
        uint64_t v = h1 ^ params.hash() ^ flagByte;
        cachedHash.store(v == 0 ? 1 : v, std::memory_order_release);
    }
    return cachedHash;
}

bool MaterialData::equals(MaterialData& other)
{
    if (this == &other)
        return true;
    if (shader != other.shader || flagByte != other.flagByte)
        return false;
    const MaterialParameters& a = params;
    const MaterialParameters& b = other.params;
    if (a.vectors.size() != b.vectors.size() || a.matrices.size() != b.matrices.size() ||
        a.textures.size() != b.textures.size())
        return false;
    if (!std::equal(a.vectors.begin(), a.vectors.end(), b.vectors.begin(),
                    [](const auto& x, const auto& y) { return x.first == y.first && sameBits(x.second, y.second); }))
        return false;
    if (!std::equal(a.matrices.begin(), a.matrices.end(), b.matrices.begin(),
                    [](const auto& x, const auto& y) { return x.first == y.first && sameBits(x.second, y.second); }))
        return false;
    return std::equal(a.textures.begin(), a.textures.end(), b.textures.begin(),
                      [](const auto& x, const auto& y) { return x.first == y.first && x.second == y.second; });
}

ky::Ref<MaterialData> MaterialData::intern(MaterialData* source)
{
    MaterialRegistry& r = MaterialRegistry::get();
    // An entry pushed out of the recent list is released after the lock:
    // releasing it may destroy a material and its textures, and a texture's
    // end takes its renderer's list lock, which other threads hold while
    // they intern materials.
    MaterialRegistry::Recent evicted;
    std::lock_guard lock(r.mutex);

    auto recent = r.recentMap.find(source);
    if (recent != r.recentMap.end()) {
        r.recentList.splice(r.recentList.end(), r.recentList, recent->second);
        return recent->second->result;
    }

    uint64_t h = source->hash();
    MaterialData* result = nullptr;
    auto bucketIt = r.frozen.find(h);
    if (bucketIt != r.frozen.end()) {
        auto& bucket = bucketIt->second;
        for (auto it = bucket.begin(); it != bucket.end();) {
            MaterialData* d = *it;
            // A count of 0 or below belongs to a releaser that is about to
            // claim (or has claimed) the object: it will be destroyed, so it
            // leaves the set now. Raising a count that reads 0 would race the
            // releaser's own claim on memory that may then be freed.
            if (d->useCount() <= 0) {
                it = bucket.erase(it);
                continue;
            }
            if (d == source || d->equals(*source)) {
                result = d;
                break;
            }
            ++it;
        }
        if (bucket.empty())
            r.frozen.erase(bucketIt);
    }

    ky::Ref<MaterialData> out;
    if (result) {
        out = result;
    } else {
        out = source->useCount() == 1 ? source : new MaterialData(*source);
        out->cachedHash = h;
        out->frozen = true;
        r.frozen[h].push_back(out.get());
    }

    if (out.get() != source) {
        r.recentList.push_back({ky::Ref<MaterialData>(source), out});
        r.recentMap[source] = std::prev(r.recentList.end());
        if (r.recentList.size() > kRecentLimit) {
            evicted = std::move(r.recentList.front());
            r.recentMap.erase(evicted.source.get());
            r.recentList.pop_front();
        }
    }
    return out;
}

void Material::setShader(ky::StringRange name)
{
    if (!data)
        return;
    ky::Ref<MaterialData> old;
    {
        std::lock_guard lock(data->mutex);
        if (data->frozen || data->useCount() != 1) {
            if (ky::StringRange(data->shader) == name)
                return;
            old = data;
            data = new MaterialData(*old);
        }
        data->shader = name.toString();
        data->cachedHash = 0;
        data->dropBoundParameters();
    }
}

void Material::setVector(ky::StringRange name, const MaterialVector& value)
{
    if (!data)
        return;
    ky::Ref<MaterialData> old;
    std::unique_lock lock(data->mutex);
    if (data->frozen || data->useCount() != 1) {
        MaterialVector current{0, 0, 0, 0};
        auto it = data->params.vectors.find(name.view());
        if (it != data->params.vectors.end())
            current = it->second;
        if (current[0] == value[0] && current[1] == value[1] && current[2] == value[2] && current[3] == value[3])
            return;
        old = data;
        data = new MaterialData(*old);
    }
    data->setVector(name, value);
    lock.unlock();
}

void Material::setTexture(ky::StringRange name, ky::Ref<Texture> texture)
{
    if (!data)
        return;
    ky::Ref<MaterialData> old;
    std::unique_lock lock(data->mutex);
    if (data->frozen || data->useCount() != 1) {
        Texture* current = nullptr;
        auto it = data->params.textures.find(name.view());
        if (it != data->params.textures.end())
            current = it->second.get();
        if (current == texture.get())
            return;
        old = data;
        data = new MaterialData(*old);
    }
    data->setTexture(name, std::move(texture));
    lock.unlock();
}

void Material::freeze()
{
    if (!data || data->frozen)
        return;
    data = MaterialData::intern(data.get());
}

ky::Ref<BoundParameterBlock> Material::getBoundParameters(ParameterLayout* layout)
{
    if (!data || !layout)
        return BoundParameterBlock::defaultBlock();
    freeze();
    MaterialRegistry& r = MaterialRegistry::get();
    std::lock_guard lock(r.mutex);
    if (!data->frozen)
        ky::fatal("Material data not frozen!");
    if (data->boundLayout != layout) {
        ky::Ref<BoundParameterBlock> old = std::move(data->boundBlock);
        data->boundBlock = new BoundParameterBlock(data->params, layout);
        data->boundLayout = layout;
    }
    return data->boundBlock;
}

bool Material::operator==(const Material& other) const
{
    if (data == other.data)
        return bool(data);
    if (!data || !other.data)
        return false;
    if (data->frozen && other.data->frozen)
        return false;
    return data->equals(*other.data);
}

namespace material_registry {

size_t recentCount()
{
    MaterialRegistry& r = MaterialRegistry::get();
    std::lock_guard lock(r.mutex);
    return r.recentList.size();
}

bool inRecent(const MaterialData* source)
{
    MaterialRegistry& r = MaterialRegistry::get();
    std::lock_guard lock(r.mutex);
    return r.recentMap.count(source) != 0;
}

}  // namespace material_registry

}  // namespace vorl

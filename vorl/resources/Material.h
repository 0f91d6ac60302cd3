// vorl::Material: a shader name with its parameters (four-float vectors, 4×4
// matrices and textures, each under a name), handled as a copy-on-write value,
// and vorl::MaterialData, the shared data behind a handle.
//
// Freezing interns the data in one process-wide registry, so that equal
// materials share one frozen MaterialData and compare by identity. A frozen
// material never changes; handle setters copy it first. The in-place edits of
// MaterialData are for fresh data that the caller alone owns.
//
//   vorl::Material m = vorl::MaterialData::create("unit_diffuse");
//   m.setVector("color", {1, 0, 0, 1});
//   m.freeze();  // now equal to every other frozen material like it
//
// Threads: MaterialData may be shared by threads; a handle object belongs to
// one thread at a time. Lock order: the registry's (recursive) mutex, then a
// material's own mutex, never the other way round.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "ky/Counted.h"
#include "ky/Ref.h"
#include "ky/StringRange.h"

namespace vorl {

class BoundParameterBlock;
class Material;
class ParameterLayout;
class Texture;

using MaterialVector = std::array<float, 4>;
using MaterialMatrix = std::array<float, 16>;

struct MaterialParameters {
    // Ordered by byte-wise name comparison; the hash and the bound blocks walk
    // them in that order.
    std::map<std::string, MaterialVector, std::less<>> vectors;
    std::map<std::string, MaterialMatrix, std::less<>> matrices;
    std::map<std::string, ky::Ref<Texture>, std::less<>> textures;  // a value may be none

    MaterialParameters();
    MaterialParameters(const MaterialParameters&);
    MaterialParameters& operator=(const MaterialParameters&);
    ~MaterialParameters();

    // FNV-based, over names and the value bits as stored; textures by the low
    // byte of their address.
    uint64_t hash() const;
};

class MaterialData : public ky::Counted {
public:
    static Material create(ky::StringRange shaderName);
    static Material createWithTexture(ky::StringRange shaderName, ky::StringRange parameterName,
                                      ky::Ref<Texture> texture);

    // A new, unfrozen copy: name, parameters, cached hash and flag byte.
    MaterialData(const MaterialData& other);

    // In-place edits, for unfrozen data that only the caller holds. Each
    // clears the cached hash and drops the bound parameters.
    void setVector(ky::StringRange name, const MaterialVector& value);
    void setTexture(ky::StringRange name, ky::Ref<Texture> texture);
    void dropBoundParameters();

    // Never 0; computed once and cached.
    uint64_t hash();
    // Names, parameter values bit for bit (so -0.0 differs from +0.0 and a
    // NaN equals the same NaN bits), texture identities and flag bytes.
    bool equals(MaterialData& other);

    // The frozen data equal to `source`: one already interned, the source
    // itself when only the caller holds it, else a frozen copy.
    static ky::Ref<MaterialData> intern(MaterialData* source);

    const std::string& shaderName() const { return shader; }
    const MaterialParameters& parameters() const { return params; }
    uint8_t flags() const { return flagByte; }
    bool isFrozen() const { return frozen; }

protected:
    // Takes the registry's lock while it exists and deletes only if the count
    // still reads the claimed mark.
    void destroy() override;
    ~MaterialData() override;

private:
    friend class Material;
    friend class MaterialRegistry;

    explicit MaterialData(ky::StringRange shaderName);

    std::mutex mutex;  // the cached hash and the setters' check-and-copy
    std::string shader;
    MaterialParameters params;
    std::atomic<uint64_t> cachedHash{0};  // 0: not yet computed
    uint8_t flagByte = 0;
    bool frozen = false;
    // Under the registry mutex once frozen.
    ky::Ref<BoundParameterBlock> boundBlock;
    const ParameterLayout* boundLayout = nullptr;
};

class Material {
public:
    Material() = default;
    explicit Material(ky::Ref<MaterialData> data) : data(std::move(data)) {}

    // Copy-on-write: frozen or shared data is copied first, and only when the
    // value differs (a zero vector or no texture under an absent name counts
    // as no change).
    void setShader(ky::StringRange name);
    void setVector(ky::StringRange name, const MaterialVector& value);
    void setTexture(ky::StringRange name, ky::Ref<Texture> texture);

    // Replaces the data by its interned frozen data; a null or frozen handle
    // stays as it is.
    void freeze();
    // Freezes, then the block of `layout`, cached on the data; a null
    // material or layout gets the shared empty block.
    ky::Ref<BoundParameterBlock> getBoundParameters(ParameterLayout* layout);

    // Same data; never for null; frozen data by identity only.
    bool operator==(const Material& other) const;

    MaterialData* get() const { return data.get(); }
    MaterialData* operator->() const { return data.get(); }
    explicit operator bool() const { return bool(data); }
    bool isFrozen() const { return data && data->frozen; }

private:
    ky::Ref<MaterialData> data;
};

// Test hooks into the registry.
namespace material_registry {
// Entries of the recent map (at most 32).
size_t recentCount();
// Whether `source` has an entry in the recent map.
bool inRecent(const MaterialData* source);
}  // namespace material_registry

}  // namespace vorl

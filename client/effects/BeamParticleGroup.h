// vorl::BeamParticleSystem and vorl::BeamParticleGroup: lines and beams the
// client builds point by point (order lines, command previews, unit beams),
// each a polyline of nodes with a width and a colour, written once a frame
// as camera-facing ribbon segments into one renderer particle group
// (technique "string", 96-byte records, unsorted, never cut by distance).
//
// Every vorl::ParticleWorld owns one beam system; owners take groups from it,
// fill their nodes and hand them to the frame, which flushes each once.
//
// Threads: groups are filled by their owners and flushed on the main
// thread; the renderer group locks itself.
//
// Units (their ground beams), building previews, the view's command
// previews and the client orders (their lines) make groups; the view's
// per-frame list (drawLineThisFrame) flushes the lines it is handed, the
// orders' through the world's list (EntityViewer::frameLines).
#pragma once

#include <string>
#include <vector>

#include "ky/Counted.h"
#include "ky/Ref.h"
#include "vorl/resources/Material.h"

namespace vorl {

class TexturePool;
namespace ren {
class ParticleGroup;
class ParticleGroupCollection;
}  // namespace ren

struct BeamNode {
    float x = 0, y = 0, z = 0;
    float width = 0;
    float r = 1, g = 1, b = 1, a = 1;
};

class BeamParticleGroup : public ky::Counted {
public:
    BeamParticleGroup(ren::ParticleGroupCollection* collection, Material material);

    // The frame's segments: nothing when disabled, with fewer than two
    // nodes, or when the renderer does not draw the group; "Particle system
    // overflow" when it has no room.
    void flush();

    ky::Ref<ren::ParticleGroup> group;
    std::vector<BeamNode> nodes;  // written by the owner
    float uvLength = 1;           // world length of one texture repeat; 0 or less counts as 1
    float vOffset = 0;            // texture coordinate at the first node
    float segmentParamA = 0;      // copied into every record (element 14)
    float segmentParamB = 0;      // and element 7
    bool enabled = true;

protected:
    ~BeamParticleGroup() override;
};

class BeamParticleSystem {
public:
    explicit BeamParticleSystem(ky::Ref<ren::ParticleGroupCollection> collection);
    virtual ~BeamParticleSystem();

    // A group drawn with a new material of `shader`, with the pool's
    // textures as "Texture" and "Ramp" where the paths are not empty.
    ky::Ref<BeamParticleGroup> createGroup(TexturePool* pool, const std::string& shader, const std::string& texture,
                                           const std::string& ramp);

    ren::ParticleGroupCollection* getCollection() const { return collection.get(); }

private:
    ky::Ref<ren::ParticleGroupCollection> collection;
};

}  // namespace vorl

// trelproto::CodecCache: the per-(local type, direction) map from wire type to
// built codec. Included only by the .cpp files that instantiate codecs.
#pragma once

#include <mutex>
#include <unordered_map>

namespace trelproto {

struct WireType;

// Null answers are kept too. The lock is recursive because building one
// codec asks the caches of its parts, which may include this type's own
// (a vector of a record inside that record's family). Never destroyed.
template <class Codec> class CodecCache {
public:
    template <class Build> const Codec* get(const WireType* type, Build&& build)
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        auto it = codecs.find(type);
        if (it != codecs.end())
            return it->second;
        const Codec* codec = type ? build(type) : nullptr;
        codecs.emplace(type, codec);
        return codec;
    }

private:
    std::recursive_mutex mutex;
    std::unordered_map<const WireType*, const Codec*> codecs;
};

} // namespace trelproto

/*
 * Packs planet generator JSON into a zlib stream with its recorded size, and turns such a stream
 * back into a JSON object. decode() checks the recorded size, inflates and parses, then lets the
 * blueprint text add missing members.
 */
#include <zlib.h>

#include "ky/Json.h"
#include "ky/Log.h"
#include "trelproto/records/PlanetConfig.h"

PlanetBuilderEncodedConfig PlanetBuilderEncodedConfig::encode(const std::string& generatorJson)
{
    PlanetBuilderEncodedConfig c;
    // The worst-case size, so compress2 can't run out of room; it then sets size to the bytes
    // really written, and the buffer is cut down to that below.
    uLongf size = compressBound(uLong(generatorJson.size()));
    c.data.resize(size);
    int rc = compress2(c.data.data(), &size, reinterpret_cast<const Bytef*>(generatorJson.data()),
                       uLong(generatorJson.size()), 9);
    if (rc != Z_OK) {
        KY_LOG(Error) << "PlanetBuilderEncodedConfig: compress2() failed with " << rc;
        // Leaves data empty and uncompressed_size 0, which decode() reports as having no data.
        c.data.clear();
        return c;
    }
    c.data.resize(size);
    c.uncompressed_size = uint32_t(generatorJson.size());
    return c;
}

namespace {

// Inflates exactly `expected` bytes, or fails.
bool inflateExactly(const std::vector<uint8_t>& in, uint32_t expected, std::string& out)
{
    // Allocates the full expected size up front, so the caller must have checked it against the
    // limit.
    out.assign(expected, '\0');
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return false;
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = uInt(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    int rc = inflate(&z, Z_FINISH);
    // Both tests are needed. With 100 expected, a stream of 120 bytes fills the buffer without
    // reaching Z_STREAM_END, while one of 80 ends normally but has total_out 80.
    bool ok = rc == Z_STREAM_END && z.total_out == expected;
    inflateEnd(&z);
    return ok;
}

} // namespace

ky::Json PlanetBuilderEncodedConfig::decode() const
{
    ky::Json config;
    // Exactly 64 MiB still passes. When the stream is refused, absent or corrupt, config stays
    // null and a blueprint object below can still supply the result.
    if (uncompressed_size > kMaxUncompressedSize) {
        KY_LOG(Error) << "PlanetBuilderEncodedConfig: uncompressed size " << uncompressed_size << " exceeds the limit of "
                      << kMaxUncompressedSize;
    } else if (!data.empty()) {
        std::string text;
        if (inflateExactly(data, uncompressed_size, text))
            config = ky::Json::parse(text);
        else
            KY_LOG(Error) << "PlanetBuilderEncodedConfig: data does not inflate to " << uncompressed_size << " bytes";
    }
    if (!blueprint_json.empty()) {
        ky::Json blueprint = ky::Json::parse(blueprint_json);
        if (blueprint.type() == ky::Json::TYPE_Object) {
            if (config.type() != ky::Json::TYPE_Object)
                config = ky::Json::makeObject();
            // Top-level keys only, and the config wins: {"a":1} with blueprint {"a":2,"b":3} gives
            // a = 1, b = 3.
            for (auto it = blueprint.object_begin(); it != blueprint.object_end(); ++it)
                if (!config.has(it->first))
                    config.set(it->first, it->second);
        }
    }
    if (config.type() != ky::Json::TYPE_Object || config.object_begin() == config.object_end()) {
        KY_LOG(Error) << "PlanetBuilderEncodedConfig has no data";
        return ky::Json();
    }
    return config;
}

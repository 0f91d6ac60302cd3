// PlanetBP's encoded form: the configuration JSON compressed as one zlib
// stream, plus an optional uncompressed blueprint whose members fill in what
// the compressed object lacks. Records come from saves and the wire, so the
// announced size is capped before anything is allocated and every zlib error
// refuses the record.
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include <zlib.h>

#include "ky/Json.h"
#include "ky/Log.h"
#include "ky/StringRangeStream.h"
#include "ky/StringUtil.h"
#include "planet/PlanetBP.h"
#include "planet/PlanetSource.h"
#include "trelproto/records/PlanetConfig.h"

namespace {

// The compressed configuration parsed from memory, without a copy of its
// text; an empty object when nothing is compressed.
ky::Json inflateConfig(const PlanetBuilderEncodedConfig& encoded)
{
    if (encoded.uncompressed_size == 0)
        return ky::Json::makeObject();
    if (encoded.uncompressed_size > PlanetBuilderEncodedConfig::kMaxUncompressedSize)
        throw std::runtime_error(ky::format("PlanetBuilderEncodedConfig: uncompressed size %u exceeds the limit of %u",
                                            unsigned(encoded.uncompressed_size),
                                            unsigned(PlanetBuilderEncodedConfig::kMaxUncompressedSize)));
    std::unique_ptr<char[]> text(new char[encoded.uncompressed_size]());
    uLongf produced = encoded.uncompressed_size;
    int rc = uncompress(reinterpret_cast<Bytef*>(text.get()), &produced, encoded.data.data(), uLong(encoded.data.size()));
    if (rc != Z_OK)
        throw std::runtime_error(ky::format("PlanetBuilderEncodedConfig: data does not inflate to %u bytes (zlib %d)",
                                            unsigned(encoded.uncompressed_size), rc));
    ky::StringRangeStream in(ky::StringRange(text.get(), size_t(produced)));
    return ky::Json::read(in);
}

}  // namespace

PlanetBuilderEncodedConfig PlanetBP::encode() const
{
    std::ostringstream text;
    toJson().write(text, -1);
    return PlanetBuilderEncodedConfig::encode(text.str());
}

std::shared_ptr<PlanetBP> PlanetBP::decode(const PlanetBuilderEncodedConfig& encoded, vorl::SpecLib& specLibrary)
{
    auto bp = std::make_shared<PlanetBP>();
    ky::Json config = inflateConfig(encoded);
    mergePlanetSourceSections(config, encoded.blueprint_json);
    if (config.type() != ky::Json::TYPE_Object || config.object_begin() == config.object_end()) {
        KY_LOG(Error) << "PlanetBuilderEncodedConfig has no data";
        throw std::runtime_error("PlanetBuilderEncodedConfig has no data");
    }
    bp->readJson(config, specLibrary);
    bp->noiseOffset = noiseOffsetFor(bp->random_seed, bp->radius);
    return bp;
}

// vorl::writeVexa: packs the records of a vorl::VexaResource into one Vexa
// file, for tests and content tools; vorl::parseVexa reads back what it
// writes. Header bytes 0-7 hold "QVVEXA01"; empty names and absent items are
// written as 0xFFFF and -1, identical strings once.
//
// References must point at records of the same resource (a texture parameter
// at one of its textures, and so on). Values the format cannot hold (more than
// 65535 entries in a table, sides above 65535, more than 127 levels, a
// reference to a record of another resource) throw std::invalid_argument.
#pragma once

#include <cstdint>
#include <vector>

namespace vorl {

class VexaResource;

std::vector<uint8_t> writeVexa(const VexaResource& resource);

}  // namespace vorl

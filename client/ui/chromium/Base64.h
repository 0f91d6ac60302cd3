// Base64 (RFC 4648, with padding), the form the DevTools protocol carries
// bodies and frames in.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ky/StringRange.h"

namespace client::chromium {

std::string base64Encode(const uint8_t* bytes, size_t count);
// False for text that is not base64 (white space is skipped).
bool base64Decode(ky::StringRange text, std::vector<uint8_t>& out);

}  // namespace client::chromium

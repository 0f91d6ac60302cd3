// The built-in planet names: a planet the server's scripts give no name
// takes one of these, chosen by the server's random state (name number
// state modulo the count), and the client's interface draws random names
// from them. UTF-8 text, every name distinct.
#pragma once

#include <cstdint>
#include <string_view>

inline constexpr uint32_t kStockPlanetNameCount = 4841;

// Name number `index` modulo the count.
std::string_view stockPlanetName(uint32_t index);

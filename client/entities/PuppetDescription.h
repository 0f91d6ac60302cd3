// What the interface may ask of a puppet (a display model a page places in a
// game view through "worldview.puppet"): every file it names is a content
// path of the client's virtual file system ("/qv/...": a leading slash, no
// "..", no backslash, no scheme or drive colon), and a view holds at most
// kMaxPuppetsPerView puppets. A page's text never reaches the disk outside
// the mounted content, and a page that makes puppets in a loop does not
// make the view draw without end.
//
// Threads: any (plain functions of their arguments).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "ky/Json.h"

namespace client {

inline constexpr size_t kMaxPuppetsPerView = 256;

// A path the puppet may load.
bool isVirtualContentPath(std::string_view path);

// Why the description may not be stored ("" when it may): a file named in
// "model" ("filename", "animtree", "animations"), "decal", "material"
// "textures" or "fx_offsets" ("filename") that is not a virtual content
// path, or a new puppet (`known` false) past the cap of a view holding
// `puppets`.
std::string refusePuppet(const ky::Json& description, size_t puppets, bool known);

}  // namespace client

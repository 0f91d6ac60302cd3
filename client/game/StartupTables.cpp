/*
 * Holds the client's fixed tables and the lookups that answer an unknown key with a fallback. The
 * maps are function-local statics, built on the first call and handed out by const reference, so
 * callers can keep the reference. Map lookups use find, so a miss adds nothing.
 */
#include "client/game/StartupTables.h"

namespace client {

const std::map<int32_t, std::string>& gpuVendorNames()
{
    static const std::map<int32_t, std::string> table = {
        {0, "amdati"},
        {1, "nvidia"},
        {2, "intel"},
        {3, "other"},
    };
    return table;
}

std::string graphicsVendorName(int32_t vendorCode)
{
    const auto& table = gpuVendorNames();
    auto found = table.find(vendorCode);
    return found == table.end() ? "unknown" : found->second;
}

const std::map<std::string, int32_t>& renderDebugViewModes()
{
    static const std::map<std::string, int32_t> table = {
        {"default", 0}, {"wireframe", 1}, {"VTMips", 2},     {"VTPage", 3}, {"gbuffer", 4},
        {"albedo", 5},  {"normal", 6},    {"depth", 7},      {"bright", 8}, {"luminance", 9},
        {"nobloom", 10}, {"ssao", 11},    {"vtc", 12},
    };
    return table;
}

int32_t renderDebugViewMode(const std::string& name)
{
    const auto& table = renderDebugViewModes();
    auto found = table.find(name);
    // 0 is also the mode of "default", so "Wireframe" gives the default view while "wireframe"
    // gives 1.
    return found == table.end() ? 0 : found->second;
}

// Dropping a name while the size stays 20 would leave a null pointer at the end.
const char* const kCameraKeyActions[20] = {
    "move_forward", "move_backward", "move_up",       "move_down",      "move_right",
    "move_left",    "pitch_forward", "pitch_backward", "yaw_right",      "yaw_left",
    "roll_right",   "roll_left",     "zoom_in",        "zoom_out",       "left_shift",
    "right_shift",  "left_control",  "right_control",  "left_alt",       "right_alt",
};

const std::map<std::string, ExtraContent>& extraContentTable()
{
    static const std::map<std::string, ExtraContent> table = {
        {"QVExpansion1", {"content_ex1", "qv_ex1"}},
    };
    return table;
}

const char* downloadStatusName(int32_t status)
{
    static const char* const names[6] = {"unknown", "downloading", "complete", "failed", "canceled", "deleted"};
    // The range test guards the index: 2 gives "complete", while 6 and -1 give "unknown", the same
    // text as state 0.
    return status >= 0 && status < 6 ? names[status] : "unknown";
}

}  // namespace client

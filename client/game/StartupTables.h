// The client's fixed name tables, built before the engine main runs and only
// read afterwards: the rasterizer's vendor names, the renderer's debug views,
// the camera's key actions, the expansion content and the download state
// names, with the few constant texts that go with them.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace client {

// The rasterizer's vendor code -> the graphics vendor name the client
// reports; a code not in the table is "unknown" (graphicsVendorName).
const std::map<int32_t, std::string>& gpuVendorNames();
std::string graphicsVendorName(int32_t vendorCode);

// Visualisation name (exact, case-sensitive) -> renderer debug view mode;
// renderDebugViewMode gives 0 for a name not in the table.
const std::map<std::string, int32_t>& renderDebugViewModes();
int32_t renderDebugViewMode(const std::string& name);

// The camera's twenty key actions, in the order its key-map reader walks them.
extern const char* const kCameraKeyActions[20];

// Content id -> (development directory, release directory).
struct ExtraContent {
    std::string devDirectory;      // under the development root
    std::string releaseDirectory;  // inside the resource directory
};
const std::map<std::string, ExtraContent>& extraContentTable();

// A download's state number as the download manager reports it; any number
// outside 0 to 5 is "unknown".
const char* downloadStatusName(int32_t status);
inline constexpr const char kDownloadFolderName[] = "/download/";
inline constexpr const char kDownloadMetaSuffix[] = ".dlmeta";

// The prefix of the file tokens the client hands to the interface, and the
// prefix and encoding marker of the inline data addresses downloads accept.
inline constexpr const char kFileTokenPrefix[] = "file:";
inline constexpr const char kDataUrlPrefix[] = "data:";
inline constexpr const char kDataUrlBase64Marker[] = ";base64,";

}  // namespace client

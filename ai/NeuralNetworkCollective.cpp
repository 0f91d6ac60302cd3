/*
 * Hands out neural networks by name and reads each one's JSON file at the first request.
 * getNetwork holds the collective's mutex while load picks the source, reads the text, parses it
 * and gives a JSON object to the network's fromJson. Whatever load returns stays in the map, so a
 * failed load is not tried again. A failure never yields null, only a network without nodes. save
 * walks the same map and writes to the data directory alone.
 */
#include "ai/NeuralNetworkCollective.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "ky/Json.h"
#include "ky/Log.h"
#include "ky/NativeFile.h"
#include "ky/Path.h"
#include "vorl/fs/File.h"
#include "vorl/fs/Filesystem.h"

namespace {

// Reads the whole file; files larger than this are not networks.
constexpr int64_t kMaxNetworkFileBytes = 256ll << 20;

// The size is tested before each append, so out never grows past the limit: a file of exactly
// 268435456 bytes is accepted, one byte more gives false with the earlier part still in out.
bool readWhole(vorl::File& file, std::string& out)
{
    out.clear();
    char buffer[1 << 14];
    for (;;) {
        const int64_t n = file.read(buffer, sizeof buffer);
        if (n <= 0)
            return true;
        if (int64_t(out.size()) + n > kMaxNetworkFileBytes)
            return false;
        out.append(buffer, size_t(n));
    }
}

// One JSON value from the text; a parse failure logs the path and gives null.
ky::Json parseNetworkFile(const std::string& text, const std::string& path)
{
    try {
        return ky::Json::parse(text);
    } catch (const std::exception& e) {
        KY_LOG(Error) << "Neural network file " << path << ": " << e.what();
        return ky::Json();
    }
}

}  // namespace

NeuralNetworkCollective::NeuralNetworkCollective(ky::Ref<vorl::Filesystem> fs, uint32_t gameSeed, std::string dir,
                                                 std::string ext, NeuralNetworkOptions opts)
    : filesystem(std::move(fs)), seed(gameSeed), directory_(std::move(dir)), extension(std::move(ext)),
      options_(std::move(opts))
{
}

NeuralNetworkCollective::~NeuralNetworkCollective() = default;

bool NeuralNetworkCollective::isPlainName(ky::StringRange name)
{
    // Only the exact names "." and ".." are refused for their dots; "a.b" and "..x" pass.
    if (name.empty() || name == ky::StringRange(".") || name == ky::StringRange(".."))
        return false;
    for (char c : name)
        if (c == '/' || c == '\\' || c == '\0')
            return false;
    return true;
}

NeuralNetwork* NeuralNetworkCollective::getNetwork(ky::StringRange name)
{
    std::lock_guard<std::mutex> lock(mutex);
    std::string key = name.toString();
    auto it = networks.find(key);
    if (it == networks.end())
        it = networks.emplace(key, load(key)).first;
    return it->second.get();
}

ky::Ref<NeuralNetwork> NeuralNetworkCollective::load(const std::string& name)
{
    // Made before any check, so every early return below hands back a network whose random state
    // already follows from seed and name; a later rebuild through evaluate then draws the same
    // weights whether or not a file was found.
    ky::Ref<NeuralNetwork> network(new NeuralNetwork(name, networkRandomState(seed, name), options_));
    if (!isPlainName(name)) {
        KY_LOG(Error) << "Neural network name [" << name << "] is not a plain file name; the network stays empty.";
        return network;
    }
    const std::string fileName = name + extension;
    std::string text;
    std::string path;
    if (!options_.dataDir.empty()) {
        // The content directory is not consulted, whether or not this opens.
        path = ky::joinNativePath(options_.dataDir, fileName);
        std::ifstream in;
        ky::openIfstream(in, path);
        if (!in)
            return network;
        std::ostringstream bytes;
        bytes << in.rdbuf();
        text = bytes.str();
    } else {
        path = ky::joinPath(directory_, fileName, 0);
        if (!filesystem)
            return network;
        std::unique_ptr<vorl::File> file = filesystem->open(path, nullptr);
        if (!file)
            return network;
        if (!readWhole(*file, text)) {
            KY_LOG(Error) << "Neural network file " << path << ": larger than any network file";
            return network;
        }
    }
    const ky::Json json = parseNetworkFile(text, path);
    // A null value passes without a message, because a parse failure gives null and has already
    // been logged.
    if (json.type() == ky::Json::TYPE_Object)
        network->fromJson(json);
    else if (!json.isNull())
        KY_LOG(Error) << "Neural network file " << path << ": not a JSON object";
    return network;
}

void NeuralNetworkCollective::save()
{
    if (options_.dataDir.empty())
        return;
    std::lock_guard<std::mutex> lock(mutex);
    for (const auto& [name, network] : networks) {
        // Lock order is the collective's mutex first, then the network's. A thread that calls
        // getNetwork while it holds a network's mutex could deadlock with this loop.
        std::lock_guard<std::mutex> use(network->mutex);
        if (!network->isValid() || network->saveCount == 0)
            continue;
        KY_LOG(Info) << "Saved neural network: " << name;
        ky::Json object = ky::Json::makeObject();
        network->toJson(object);
        std::ofstream out;
        ky::openOfstream(out, ky::joinNativePath(options_.dataDir, name + extension), std::ios::trunc);
        if (out)
            object.write(out, -1);
        network->logErrorData();
    }
}


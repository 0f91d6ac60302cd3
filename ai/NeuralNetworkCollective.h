// ai::NeuralNetworkCollective: a named cache of neural networks. The first
// request for a name loads the network from "<directory>/<name><extension>"
// through the content filesystem (or, with a data directory option, from the
// native file of that name there) and every later request gets the same
// network, loaded or not.
//
// Names come from content (AI data files), so only plain names are loaded: a
// name that is empty, ".", "..", or holds "/", "\" or a NUL gives an empty
// network and one ERROR line, and never reaches the filesystem.
//
// Threads: one mutex guards the map and every load, so brains on several
// worker threads asking for one name at once get one load and one network.
// Using a network takes that network's own mutex (ai/NeuralNetwork.h).
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "ai/NeuralNetwork.h"
#include "ky/Counted.h"
#include "ky/Ref.h"
#include "ky/StringRange.h"

namespace vorl { class Filesystem; }

class NeuralNetworkCollective : public ky::Counted {
public:
    // The content directory of the game's own networks.
    static constexpr const char* kDefaultDirectory = "/qv/ai/neural_networks/";
    static constexpr const char* kDefaultExtension = ".json";

    // `seed` is the game's seed: each network draws its random weights from
    // networkRandomState(seed, name), whichever brain asks first.
    NeuralNetworkCollective(ky::Ref<vorl::Filesystem> filesystem, uint32_t seed, std::string directory,
                            std::string extension, NeuralNetworkOptions options = NeuralNetworkOptions::fromCommandLine());
    ~NeuralNetworkCollective() override;

    // The network of that name, loaded on first request; the collective keeps
    // owning it for its whole life.
    NeuralNetwork* getNetwork(ky::StringRange name);

    // With a data directory, writes every valid network whose saveCount is
    // not 0 to "<dataDir>/<name><extension>" as compact JSON, in name order,
    // logging "Saved neural network: <name>" and its error data; a file that
    // can't be written is skipped. Without one it does nothing. Its caller,
    // the server's sim shutdown, is not built yet.
    void save();

    // Plain file names only (see the header comment).
    static bool isPlainName(ky::StringRange name);

    const NeuralNetworkOptions& options() const { return options_; }
    const std::string& directory() const { return directory_; }

private:
    ky::Ref<NeuralNetwork> load(const std::string& name);

    // By name, so saving runs in one order whatever the load order was.
    std::map<std::string, ky::Ref<NeuralNetwork>> networks;
    ky::Ref<vorl::Filesystem> filesystem;
    uint32_t seed;
    std::string directory_;
    std::string extension;
    NeuralNetworkOptions options_;
    std::mutex mutex;
};


/*
 * Answers requests for game specs with JSON text, from a bounded cache when it can and otherwise
 * through a load on another queue. The request side checks the path and the cache, then defers the
 * response; the loader reads the library and fills the cache, and a task on the main queue sends
 * the answer. Both sides share one reference-counted core holding the library pointer, the cache
 * and their locks. Where both locks are needed, the library's is taken before the cache's.
 */
#include "client/ui/SpecFileHandler.h"

#include <cstring>
#include <sstream>

#include "ky/Json.h"
#include "ky/Log.h"
#include "ky/TaskQueue.h"
#include "vorl/resources/SpecLib.h"

namespace client {

// Kept apart from the handler so that a queued load can hold it alive after the handler is gone.
struct SpecFileHandler::Core {
    std::shared_mutex libraryLock;
    vorl::SpecLib* library = nullptr;  // under libraryLock

    mutable std::mutex cacheLock;
    struct Entry {
        std::vector<uint8_t> bytes;
        // This entry's place in `order`. List iterators stay valid while other entries come and
        // go, so an entry can be removed without a search.
        std::list<std::string>::iterator age;
    };
    std::map<std::string, Entry> cache;  // under cacheLock
    std::list<std::string> order;        // cached paths, oldest first
    // The sum of all entries' sizes; each change to the cache has to adjust it, as eviction relies
    // on it.
    uint64_t bytes = 0;

    // The caller holds cacheLock. An entry already under the path is taken out first, so its size
    // is not counted twice and the new one becomes the youngest.
    void storeLocked(const std::string& path, std::vector<uint8_t> data)
    {
        auto found = cache.find(path);
        if (found != cache.end()) {
            bytes -= found->second.bytes.size();
            order.erase(found->second.age);
            cache.erase(found);
        }
        // Checked before evicting: a spec too large for the whole cache would otherwise empty it
        // for nothing.
        if (data.size() > kMaxCacheBytes)
            return;
        // Age is the time of storing; a cache hit does not renew it. With 30 MiB held and 4 MiB
        // coming, the oldest go until at most 28 MiB remain.
        while (!order.empty() && bytes + data.size() > kMaxCacheBytes) {
            auto oldest = cache.find(order.front());
            bytes -= oldest->second.bytes.size();
            cache.erase(oldest);
            order.pop_front();
        }
        bytes += data.size();
        Entry& e = cache[path];
        e.bytes = std::move(data);
        e.age = order.insert(order.end(), path);
    }
    void clearLocked()
    {
        cache.clear();
        order.clear();
        bytes = 0;
    }

    // The spec's compact text; false when it does not load.
    bool load(const std::string& path, std::vector<uint8_t>& out)
    {
        // Held until the result is in the cache. Released earlier, it would let installSpecLib
        // swap the library and clear the cache in between, and a spec of the old library would
        // then land in the new cache.
        std::shared_lock<std::shared_mutex> hold(libraryLock);
        if (!library)
            return false;
        ky::Json value;
        if (!library->loadSpecJson(path, nullptr, "Generic", value))
            return false;
        std::ostringstream text;
        value.write(text, -1);
        const std::string written = text.str();
        out.assign(written.begin(), written.end());
        std::lock_guard<std::mutex> cached(cacheLock);
        storeLocked(path, out);
        return true;
    }
};

namespace {

void answer(Coherent::UI::ResourceResponse& response, const SplitUrl& url, const std::vector<uint8_t>& bytes)
{
    CoherentUtilProtocol::setContentType(response, url);
    uint8_t* body = response.bodyBuffer(bytes.size());
    // No buffer is an error only when there is something to write; an empty body still finishes
    // normally.
    if (!body && !bytes.empty()) {
        response.setStatus(500);
        response.fail();
        return;
    }
    if (!bytes.empty())
        std::memcpy(body, bytes.data(), bytes.size());
    response.finish();
}

}  // namespace

SpecFileHandler::SpecFileHandler(ky::TaskQueue& mainQueue, ky::TaskQueue& loaderPool)
    : CoherentUtilProtocol("spec"), core(std::make_shared<Core>()), mainQueue(mainQueue), loaderPool(loaderPool)
{
}

// Waits for a load that is under way, since installing takes the library lock exclusively.
SpecFileHandler::~SpecFileHandler()
{
    // Loads still queued find no library and answer 404 (to a kit that may
    // be gone, which then hears nothing).
    installSpecLib(nullptr);
}

void SpecFileHandler::installSpecLib(vorl::SpecLib* library)
{
    std::unique_lock<std::shared_mutex> hold(core->libraryLock);
    core->library = library;
    std::lock_guard<std::mutex> cached(core->cacheLock);
    core->clearLocked();
}

size_t SpecFileHandler::cachedSpecs() const
{
    std::lock_guard<std::mutex> cached(core->cacheLock);
    return core->cache.size();
}

uint64_t SpecFileHandler::cachedBytes() const
{
    std::lock_guard<std::mutex> cached(core->cacheLock);
    return core->bytes;
}

// Returns true on every path: a refusal or a failed load is answered here as well.
bool SpecFileHandler::serve(const std::string& url, const std::string&, int64_t, const Request&, Response& response)
{
    response.setHeader("Cache-Control", "no-cache, max-age=0, must-revalidate");
    response.setHeader("Expires", "Tue, 01 Jan 1980 1:00:00 GMT");
    const SplitUrl split = splitUrl(url);
    std::string path;
    if (!urlToVirtualPath("", split, path)) {
        KY_LOG(Warn) << "Refused " << url << ": it leaves the game's specs";
        respondNotFound(response);
        return true;
    }
    {
        std::lock_guard<std::mutex> cached(core->cacheLock);
        auto found = core->cache.find(path);
        if (found != core->cache.end()) {
            // Answered with the lock held, because the bytes still belong to the cache entry.
            answer(response, split, found->second.bytes);
            return true;
        }
    }
    std::shared_ptr<Coherent::UI::ResourceResponse> later = response.defer();
    if (!later) {
        // A kit that cannot wait: loaded here and now.
        std::vector<uint8_t> bytes;
        if (core->load(path, bytes))
            answer(response, split, bytes);
        else
            respondNotFound(response);
        return true;
    }
    // The task captures the core and a pointer to the main queue, not the handler. The queue
    // therefore has to outlive every load, while the handler need not.
    std::shared_ptr<Core> shared = core;
    ky::TaskQueue* main = &mainQueue;
    loaderPool.enqueue([shared, main, later, split, path] {
        // Shared, so the bytes pass to the main thread without another copy.
        auto bytes = std::make_shared<std::vector<uint8_t>>();
        const bool loaded = shared->load(path, *bytes);
        // The answer goes back through the main queue, so the loader never touches the response's
        // body itself.
        main->enqueue([later, split, bytes, loaded] {
            if (loaded)
                answer(*later, split, *bytes);
            else
                respondNotFound(*later);
        });
    });
    return true;
}

}  // namespace client

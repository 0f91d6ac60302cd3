// What the client pushes into the pages: messages, signals, versioned state
// and asynchronous results, the queues of pages that are not ready yet, and
// the log feed.
#include <sstream>

#include "client/game/ClientGame.h"
#include "client/ui/ProbedEventHandler.h"
#include "client/ui/UIBridge.h"
#include "ky/Log.h"
#include "ky/TaskQueue.h"

namespace client {

namespace {

std::string compactText(const ky::Json& value)
{
    std::ostringstream out;
    value.write(out, -1);
    return out.str();
}

// {"message_type": type, "payload": payload}, without "payload" for null.
std::string messageText(const std::string& type, const ky::Json& payload)
{
    ky::Json message = makeUIMessage(type);
    if (!payload.isNull())
        message.set("payload", payload);
    return compactText(message);
}

}  // namespace

// A panel gets one of three outcomes. One that is not loaded or is dead gets nothing, a ready one
// is written to at once or skipped by its type filter, and any other has the text queued if the
// caller allows it and the panel is not pageless.
void UIBridge::deliver(Panel& panel, const std::string& type, const std::string& text, bool queueAllowed)
{
    if (!panel.loaded || panel.dead)
        return;
    if (panel.ready) {
        if (panel.acceptsType(type) && panel.view)
            writeScriptEvent(*panel.view, "process_message", text);
        return;
    }
    // The type filter is not consulted here; flushQueue applies it to each entry when the queue is
    // written out.
    if (queueAllowed && !panel.pageless)
        queueMessage(panel.id, type, text);
}

// A dropIfNotReady of 0 lets panels that are not ready queue the text; with any other value they
// miss it.
void UIBridge::broadcast(const std::string& type, const std::string& text, int dropIfNotReady)
{
    // A page may destroy panels from its handler only through a later call,
    // but the list may grow: walk by index.
    for (size_t i = 0; i < panels.size(); ++i)
        deliver(*panels[i], type, text, dropIfNotReady == 0);
}

bool UIBridge::sendMessage(const std::string& type, const ky::Json& payload, int dropIfNotReady)
{
    // The record runs before the panel count is looked at, so it sees the message even when false
    // is returned and no page gets it.
    if (services.messageRecord) {
        ky::Json message = makeUIMessage(type);
        if (!payload.isNull())
            message.set("payload", payload);
        services.messageRecord(message);
    }
    return sendMessageUnrecorded(type, payload, dropIfNotReady);
}

bool UIBridge::sendMessageUnrecorded(const std::string& type, const ky::Json& payload, int dropIfNotReady)
{
    // Only the atomic count may be read here, since the panel list belongs to the main thread.
    // Testing it first also saves building the text when nobody could receive it.
    if (panelCount.load(std::memory_order_acquire) == 0)
        return false;
    // The text is made here, on the caller's thread, once: the posted task
    // holds no reference to the caller's values.
    std::string text = messageText(type, payload);
    if (!onUiThread()) {
        post([type, text = std::move(text), dropIfNotReady](UIBridge& b) {
            b.broadcast(type, text, dropIfNotReady);
        });
        // True means the task was posted, not that a page received the message.
        return true;
    }
    broadcast(type, text, dropIfNotReady);
    return true;
}

void UIBridge::sendJsonMessage(const ky::Json& message, int dropIfNotReady)
{
    if (services.messageRecord)
        services.messageRecord(message);
    // The type is taken out only for the panels' filters and queues; the text sent is the whole
    // message as the caller built it.
    const ky::Json kind = message.get("message_type");
    std::string type = kind.type() == ky::Json::TYPE_String ? kind.toString() : kind.toString("null");
    std::string text = compactText(message);
    if (!onUiThread()) {
        post([type = std::move(type), text = std::move(text), dropIfNotReady](UIBridge& b) {
            b.broadcast(type, text, dropIfNotReady);
        });
        return;
    }
    broadcast(type, text, dropIfNotReady);
}

void UIBridge::sendVersionedMessage(int slot, int32_t version, const std::string& type, const ky::Json& payload)
{
    // The slot indexes each panel's slotVersions, so only 0 to 6 may pass.
    if (slot < 0 || slot >= kSlotCount)
        return;
    std::string text = messageText(type, payload);
    if (!onUiThread()) {
        post([slot, version, type, text = std::move(text)](UIBridge& b) { b.sendVersionedText(slot, version, type, text); });
        return;
    }
    sendVersionedText(slot, version, type, text);
}

// A panel at version 3 given version 4 receives the text and stores 4; a second call with 4 skips
// it. The test is for difference, not order, so a lower version is sent too.
void UIBridge::sendVersionedText(int slot, int32_t version, const std::string& type, const std::string& text)
{
    for (size_t i = 0; i < panels.size(); ++i) {
        Panel& p = *panels[i];
        if (!p.loaded || !p.ready || p.dead || !p.view || !p.acceptsType(type) || p.slotVersions[slot] == version)
            continue;
        writeScriptEvent(*p.view, "process_message", text);
        // Stored only after the write. A panel skipped for not being ready keeps its old number,
        // so a later call with the same version still reaches it.
        p.slotVersions[slot] = version;
    }
}

void UIBridge::sendSignal(const std::string& name)
{
    if (services.signalRecord)
        services.signalRecord(name);
    if (!onUiThread()) {
        post([name](UIBridge& b) { b.broadcastSignal(name); });
        return;
    }
    broadcastSignal(name);
}

// A signal has no payload: its name serves both as the type the filter tests and as the text the
// page receives.
void UIBridge::broadcastSignal(const std::string& name)
{
    for (size_t i = 0; i < panels.size(); ++i) {
        Panel& p = *panels[i];
        if (!p.loaded || p.dead)
            continue;
        if (p.ready) {
            if (p.acceptsType(name) && p.view)
                writeScriptEvent(*p.view, "process_signal", name);
        } else if (!p.pageless) {
            queueMessage(p.id, name, "");
        }
    }
}

void UIBridge::queueMessage(uint64_t panelId, const std::string& type, const std::string& text)
{
    PanelQueue& queue = messageQueues[panelId];
    queue.entries.push_back({type, text});
    // The same sum is subtracted when an entry is dropped, so the two must change together for the
    // byte bound to hold.
    queue.bytes += type.size() + text.size();
    // A page that never becomes ready must not hold the client's memory:
    // the oldest entries make room.
    while (queue.entries.size() > kMaxQueuedEntries || (queue.bytes > kMaxQueuedBytes && queue.entries.size() > 1)) {
        // With 1024 entries queued, one more pushes out the first. The byte bound never removes
        // the last entry: a single text larger than 8 MiB drives out everything before it, then
        // stays.
        const QueuedEntry& oldest = queue.entries.front();
        queue.bytes -= oldest.type.size() + oldest.text.size();
        if (!queue.overflowLogged) {
            // The flag lives in the queue and goes with it, so a queue started after a flush can
            // log again.
            queue.overflowLogged = true;
            KY_LOG(Warn) << "UIBridge: panel " << panelId << " is not ready; its oldest queued messages are dropped ("
                         << kMaxQueuedEntries << " messages or " << kMaxQueuedBytes << " bytes at most)";
        }
        queue.entries.pop_front();
    }
}

size_t UIBridge::getQueuedCount(uint64_t panelId) const
{
    // Uses find because operator[] would create an empty queue just by counting.
    auto it = messageQueues.find(panelId);
    return it == messageQueues.end() ? 0 : it->second.entries.size();
}

void UIBridge::dropQueue(uint64_t panelId) { messageQueues.erase(panelId); }

void UIBridge::flushQueue(Panel& panel)
{
    auto it = messageQueues.find(panel.id);
    if (it == messageQueues.end())
        return;
    // The entries are moved out and the queue erased before anything is written, so a message
    // queued during the loop lands in a fresh queue and cannot disturb this walk.
    std::deque<QueuedEntry> entries = std::move(it->second.entries);
    messageQueues.erase(it);
    for (const QueuedEntry& e : entries) {
        if (!panel.acceptsType(e.type))
            continue;
        // Tested for every entry, as the panel's state may change between writes; what is left is
        // then discarded.
        if (panel.dead || !panel.view)
            continue;
        if (!e.text.empty())
            writeScriptEvent(*panel.view, "process_message", e.text);
        else
            writeScriptEvent(*panel.view, "process_signal", e.type);
    }
}

uint32_t UIBridge::requestAsyncTag(int64_t panelId)
{
    // The tag counter and the pending table have no lock, so only the main thread may touch them.
    if (!onUiThread()) {
        KY_LOG(Error) << "UIBridge::requestAsyncTag - called off the main thread for panel " << panelId;
        return 0;
    }
    if (panelId < 0 || uint64_t(panelId) >= panels.size()) {
        KY_LOG(Error) << "UIBridge::requestAsyncTag - Invalid async endpoint requested: " << panelId;
        return 0;
    }
    const uint32_t tag = nextAsyncTag++;
    // After tag 4294967295 the unsigned counter wraps to 0.
    if (nextAsyncTag == 0)
        nextAsyncTag = 1;  // 0 stays the failure
    // The generation is noted with the id so that deliverAsyncResult can tell this page from a
    // later one under the same id.
    pendingAsync[tag] = {panelId, panels[size_t(panelId)]->generation};
    // Calls that never complete must not grow the table without end.
    while (pendingAsync.size() > kMaxPendingTags) {
        // A late answer to a dropped tag finds no entry and is logged by deliverAsyncResult as an
        // invalid endpoint.
        KY_LOG(Warn) << "UIBridge: " << kMaxPendingTags << " asynchronous results are pending; tag "
                     << pendingAsync.begin()->first << " is dropped";
        pendingAsync.erase(pendingAsync.begin());
    }
    return tag;
}

void UIBridge::deliverAsyncResult(uint32_t tag, std::function<void(ky::Json&)> writer)
{
    if (!onUiThread()) {
        // The whole delivery runs on the main thread, where the panel is
        // looked up (and its generation compared) when the task runs.
        std::shared_ptr<std::function<void(ky::Json&)>> held =
            std::make_shared<std::function<void(ky::Json&)>>(std::move(writer));
        // The lambda holds the writer by shared pointer, so copies of the task share one writer
        // and it can still be moved out when the task runs.
        post([tag, held](UIBridge& b) { b.deliverAsyncResult(tag, std::move(*held)); });
        return;
    }
    // Whatever happens, the writer goes before this returns.
    std::function<void(ky::Json&)> write = std::move(writer);
    auto found = pendingAsync.find(tag);
    if (found == pendingAsync.end()) {
        KY_LOG(Error) << "Invalid endpoint requested in async result.  Tag: " << tag;
        return;
    }
    // Copied because the erase invalidates the iterator. Erasing before the writer runs is what
    // makes a tag answerable once, even if the result is then dropped.
    const PendingAsync entry = found->second;
    pendingAsync.erase(found);
    if (entry.panelId < 0 || uint64_t(entry.panelId) >= panels.size()) {
        KY_LOG(Error) << "Invalid panel registered for async result.  Tag: " << tag;
        return;
    }
    Panel& panel = *panels[size_t(entry.panelId)];
    // The page that asked is gone, so the result is dropped without a log line and the writer is
    // not called.
    if (panel.generation != entry.generation || panel.dead || !panel.view)
        return;
    ky::Json result = ky::Json::makeObject();
    result.set("tag", int32_t(tag));
    // An empty writer is allowed; the page then receives the tag alone.
    if (write)
        write(result);
    writeScriptEvent(*panel.view, "async_result", result.toString("null"));
}

void UIBridge::completeAsync(uint32_t tag, bool success, const std::string& result, int32_t code)
{
    // Everything is captured by value, since off the main thread the writer runs after this call
    // has returned.
    deliverAsyncResult(tag, [success, result, code](ky::Json& out) {
        // Failure is told by the missing key; "success" is never sent as false.
        if (success)
            out.set("success", true);
        out.set("result", result);
        out.set("code", code);
    });
}

void UIBridge::completeAsync(uint32_t tag, bool success, const std::string& result)
{
    deliverAsyncResult(tag, [success, result](ky::Json& out) {
        if (success)
            out.set("success", true);
        out.set("result", result);
    });
}

void UIBridge::sendLogMessage(const std::string& line)
{
    ky::Json payload = ky::Json::makeObject();
    payload.set("message", line);
    // Bypassing sendMessage keeps log lines out of the message record, and the 1 keeps them out of
    // the queues.
    sendMessageUnrecorded("log_message", payload, 1);
}

std::string UIBridge::getLogHistory()
{
    ky::Json history;
    if (services.game) {
        history = services.game->getLogHistory();
    } else {
        // Without a game the page still gets a well-formed history, with an empty list of
        // messages.
        history = ky::Json::makeObject();
        history.set("message_type", "log_history");
        history.set("messages", ky::Json::makeArray());
    }
    return compactText(history);
}

void UIBridge::log(const std::string& line) { KY_LOG(Info) << line; }

}  // namespace client

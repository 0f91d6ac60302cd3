// CurlHttpLoaderImpl, CurlHttpRequest and CurlHttpResponse.
//
// Threads: callers configure, start, cancel and poll requests from any
// thread; every libcurl call runs on the worker "CurlHttpLoader", which waits
// in curl_multi_poll and is woken by curl_multi_wakeup when work is queued.
// The only exception is a request released elsewhere, which frees its own
// easy handle (never one in the multi handle: the active list holds a
// reference to every running request).
//
// Locks: the loader lock before a request's lock, then the task mutex.

#include "net/CurlHttpLoader.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <list>
#include <map>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <vector>

#include "ky/Fatal.h"
#include "ky/Formatter.h"
#include "ky/Log.h"
#include "ky/StringUtil.h"
#include "ky/TaskQueue.h"
#include "ky/ThreadName.h"
#include "net/HttpLoader.h"

namespace net {

// Runs HTTP transfers through libcurl on one worker thread and reports each result through a task
// queue the caller supplies. A request's setters only record values; start makes a fresh response
// object and queues a task, and the worker then configures the easy handle and adds it to the
// multi handle. libcurl's callbacks fill the response during the transfer, and performAndComplete
// later collects ended transfers and passes them to finish. The response's complete flag settles
// races: cancel, finish and shutdown set it under the request's lock, and whichever comes later
// sees it and leaves the result alone.
HttpResultHandler::~HttpResultHandler() = default;
HttpResponse::~HttpResponse() = default;
HttpRequest::~HttpRequest() = default;
HttpLoader::~HttpLoader() = default;

namespace {

constexpr const char* kSystemCertificates = "/etc/ssl/certs/ca-certificates.crt";

// Changes A to Z only, whatever the locale, so "Content-Length" becomes "content-length" and other
// bytes pass through untouched. Both the stored header names and the names looked up go through
// here, which makes the lookup case-insensitive.
std::string lowerAscii(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return s;
}

class CurlHttpLoaderImpl;

// The result of one start. The worker fills it without a lock, so only the two atomic counters may
// be read before complete is set; a restarted request gets a new object instead of reusing this
// one.
class CurlHttpResponse : public HttpResponse {
public:
    int status() override { return statusCode; }
    std::string headerText() override { return std::string(headerBytes.begin(), headerBytes.end()); }
    // A missing header and a header with an empty value both give an empty string.
    std::string header(std::string name) override
    {
        auto it = headers.find(lowerAscii(std::move(name)));
        return it == headers.end() ? std::string() : it->second;
    }
    std::string bodyText() override { return std::string(bodyBytes.begin(), bodyBytes.end()); }
    const std::vector<uint8_t>& body() override { return bodyBytes; }
    uint64_t bodySize() override { return received.load(); }
    uint64_t expectedBytes() override { return expected.load(); }
    const std::string& url() override { return requestUrl; }
    const std::string& effectiveUrl() override { return finalUrl; }

    // libcurl's callbacks, on the worker while the transfer runs.
    static size_t onBody(char* data, size_t size, size_t count, void* self);
    static size_t onHeader(char* data, size_t size, size_t count, void* self);
    static int onProgress(void* self, curl_off_t downloadTotal, curl_off_t, curl_off_t, curl_off_t);

    // Written by the worker before completion; read by callers only once
    // complete is set, under the request's lock.
    int statusCode = 0;
    std::vector<uint8_t> bodyBytes;
    std::vector<uint8_t> headerBytes;
    std::map<std::string, std::string> headers;
    bool complete = false;  // under the request's lock
    std::string requestUrl;
    std::string finalUrl;
    std::atomic<uint64_t> expected{0};
    std::atomic<uint64_t> received{0};  // the body size, readable while the transfer runs
    uint64_t maxBodyBytes = 0;          // set before the transfer starts
    bool bodyTooLarge = false;          // on the worker: the cap ended the transfer
};

// Appends one piece of the body. The stored size never exceeds maxBodyBytes, so the subtraction
// cannot wrap. With a cap of 10 and 8 bytes held, a piece of 2 is taken, while a piece of 3 is
// refused whole.
size_t CurlHttpResponse::onBody(char* data, size_t size, size_t count, void* self)
{
    auto* r = static_cast<CurlHttpResponse*>(self);
    size_t n = size * count;
    // Bodies without a length, or longer than they said: a short count makes
    // libcurl end the transfer with a write error.
    if (n > r->maxBodyBytes - r->bodyBytes.size()) {
        r->bodyTooLarge = true;
        return 0;
    }
    r->bodyBytes.insert(r->bodyBytes.end(), data, data + n);
    // Published after the insert, so a thread polling the count never sees bytes that are not
    // stored yet.
    r->received.store(r->bodyBytes.size());
    return n;
}

// libcurl passes one whole header line per call, line end included. "Content-Length: 42\r\n" is
// stored as "content-length" with "42"; the blank line that ends the headers has no ": " and stays
// only in headerBytes. Each path returns n, because any other count would make libcurl fail the
// transfer.
size_t CurlHttpResponse::onHeader(char* data, size_t size, size_t count, void* self)
{
    auto* r = static_cast<CurlHttpResponse*>(self);
    size_t n = size * count;
    r->headerBytes.insert(r->headerBytes.end(), data, data + n);
    std::string line(data, n);
    if (line.size() >= 4 && lowerAscii(line.substr(0, 4)) == "http")
        return n;  // a status line
    size_t colon = line.find(": ");
    if (colon == std::string::npos)
        return n;
    std::string name = lowerAscii(line.substr(0, colon));
    std::string value = line.substr(colon + 2);
    if (value.size() >= 2)
        value.resize(value.size() - 2);  // the line end
    r->headers.emplace(name, value);  // the first value of a repeated header wins
    if (name == "content-length") {
        size_t b = value.find_first_not_of(" \t");
        size_t e = value.find_last_not_of(" \t");
        std::string digits = b == std::string::npos ? std::string() : value.substr(b, e - b + 1);
        uint64_t v = 0;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
        // from_chars stops quietly at the first character that is not a digit: "12ab" gives 12
        // with end at the "a". Treating leftovers as an error keeps such a prefix from being taken
        // for the length.
        if (ec == std::errc() && (end != digits.data() + digits.size() || digits.empty()))
            ec = std::errc::invalid_argument;
        if (ec != std::errc()) {
            // Takes the line end off so that the log message stays on one line.
            while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
                line.pop_back();
            KY_LOG(Error) << "curlHeaders could not parse " << line << " " << std::make_error_code(ec).message();
        } else if (v != 0) {
            r->expected.store(v);
        }
    }
    return n;
}

int CurlHttpResponse::onProgress(void* self, curl_off_t downloadTotal, curl_off_t, curl_off_t, curl_off_t)
{
    // libcurl reports 0 while the total is unknown; skipping that keeps a length already taken
    // from the headers.
    if (downloadTotal > 0)
        static_cast<CurlHttpResponse*>(self)->expected.store(uint64_t(downloadTotal));
    // Any value but 0 could make libcurl abort the transfer.
    return 0;
}

// A reusable request: settings, headers and the easy handle carry over from one start to the next,
// while each start gets its own response. Settings may change only when no response is pending.
// The raw handler and queue pointers are not owned, so both must outlive the results queued for
// them.
class CurlHttpRequest : public HttpRequest {
public:
    CurlHttpRequest(CurlHttpLoaderImpl* l, std::shared_ptr<std::mutex> lock, const CurlHttpLoaderOptions& options)
        : loader(l), loaderLock(std::move(lock)), timeout(options.timeoutSeconds), maxBodyBytes(options.maxBodyBytes)
    {
    }

    void setUrl(ky::StringRange text) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        beginChange();
        url_.assign(text.begin(), text.end());
    }
    void setPostData(ky::StringRange data, ky::StringRange contentType) override;
    void setConnectTimeout(float seconds) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        beginChange();
        // The cast drops fractions: 2.9 becomes 2 seconds.
        connectTimeout = int32_t(seconds);
    }
    void setTimeout(float seconds) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        beginChange();
        timeout = int32_t(seconds);
    }
    void setMaxBodyBytes(uint64_t bytes) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        beginChange();
        maxBodyBytes = bytes;
    }
    void addHeader(ky::StringRange line) override;
    void setResultHandler(HttpResultHandler* h, ky::TaskQueue* q) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        beginChange();
        handler = h;
        handlerQueue = q;
    }
    void start() override;
    void cancel() override;
    // True only after a transfer that libcurl finished without error, whatever the HTTP status, so
    // a 404 counts as complete. Failures and cancels drop response_ and leave this false; a
    // failure's text is in errorText.
    bool isComplete() override
    {
        std::lock_guard<std::mutex> guard(mutex);
        return response_ && response_->complete;
    }
    std::string errorText() override
    {
        std::lock_guard<std::mutex> guard(mutex);
        return lastError;
    }
    ky::Ref<HttpResponse> response() override
    {
        std::lock_guard<std::mutex> guard(mutex);
        if (response_ && response_->complete)
            return ky::Ref<HttpResponse>(response_.get());
        return nullptr;
    }
    uint64_t bytesReceived() override
    {
        std::lock_guard<std::mutex> guard(mutex);
        // Works during the transfer because the counter is atomic; the request's lock protects
        // only the pointer to the response.
        return response_ ? response_->received.load() : 0;
    }
    uint64_t expectedBytes() override
    {
        std::lock_guard<std::mutex> guard(mutex);
        return response_ ? response_->expected.load() : 0;
    }
    std::string tag() override { return tag_; }
    void setTag(std::string t) override { tag_ = std::move(t); }
    const std::string& url() override { return url_; }

    // On the worker.
    void startTransfer(const ky::Ref<CurlHttpResponse>& response);
    void finish(const ky::Ref<CurlHttpResponse>& response, CURLcode result);
    void cancelTransfer(const ky::Ref<CurlHttpResponse>& response);
    // Loader shutdown, under the loader lock.
    void detach();

    CURL* easy = nullptr;  // on the worker, or under both locks once released

protected:
    void destroy() override;

private:
    // Checks shared by the setters and start; the caller holds the lock.
    void checkUsable();
    // Each setter calls this first. Dropping a finished response means that a changed request no
    // longer offers the result of its old settings, and the byte counts go back to 0.
    void beginChange()
    {
        checkUsable();
        if (response_ && response_->complete)
            response_ = nullptr;
    }
    // The caller holds the request's lock. Without both a handler and a queue the result is
    // dropped. Callers copy the handler into the task, so a later setResultHandler does not
    // redirect results already queued.
    void queueResult(ky::Task task)
    {
        if (handler && handlerQueue)
            handlerQueue->enqueue(std::move(task));
    }

    CurlHttpLoaderImpl* loader;  // null once the loader has shut down; written under both locks
    // Shared with the loader rather than reached through it, because a request can outlive the
    // loader and still has to take this lock in destroy.
    const std::shared_ptr<std::mutex> loaderLock;
    std::mutex mutex;
    std::string url_;
    bool post = false;
    std::string body;
    int32_t connectTimeout = 5;  // whole seconds
    int32_t timeout;             // whole seconds; 0: no limit
    uint64_t maxBodyBytes;
    // The header list belongs to the worker, which a running transfer reads;
    // lines added meanwhile wait here until the worker starts the request's
    // next transfer (one wake-up per request rather than one per line).
    curl_slist* headerList = nullptr;
    std::vector<std::string> pendingHeaders;
    HttpResultHandler* handler = nullptr;
    ky::TaskQueue* handlerQueue = nullptr;
    ky::Ref<CurlHttpResponse> response_;
    char errorBuffer[CURL_ERROR_SIZE] = {};  // libcurl's, on the worker
    std::string lastError;                   // the text of the last failure
    std::string tag_;
};

// Owns the multi handle and the worker. The requests set holds plain pointers, which destroy takes
// out, so it keeps no request alive; the active list holds references and does.
class CurlHttpLoaderImpl : public HttpLoader {
public:
    CurlHttpLoaderImpl(std::string certificatePath, CurlHttpLoaderOptions options);
    ~CurlHttpLoaderImpl() override;

    ky::Ref<HttpRequest> createRequest() override;
    void pump() override;

    // Queues work for the worker and wakes it.
    void enqueueWork(ky::Task task);

    const std::string certificates;
    const CurlHttpLoaderOptions options;
    const std::shared_ptr<std::mutex> lock = std::make_shared<std::mutex>();
    CURLM* multi = nullptr;  // null after shutdown
    std::unordered_set<CurlHttpRequest*> requests;  // under lock
    using Pair = std::pair<ky::Ref<CurlHttpRequest>, ky::Ref<CurlHttpResponse>>;
    std::list<Pair> active;  // under lock; oldest first

private:
    void loop();
    void performAndComplete(bool thorough);
    void shutdown();

    std::mutex taskMutex;
    std::condition_variable changed;
    std::deque<ky::Task> tasks;
    // A copy of multi under its own lock, so that enqueueWork can wake the worker while holding
    // only taskMutex. start and cancel call it with a request's lock held, where taking the loader
    // lock would break the lock order.
    CURLM* wakeMulti = nullptr;  // under taskMutex: what enqueue may wake
    bool stop = false;
    bool finished = false;
    uint64_t pumpRequested = 0;
    uint64_t pumpDone = 0;
    std::thread worker;
};

// ------------------------------------------------------------- CurlHttpRequest

void CurlHttpRequest::checkUsable()
{
    if (!loader)
        ky::fatal("using CurlHttpRequest after the CurlHttpRequstLoader has been destroyed");
    // The worker reads url_, body and the other settings when it starts the transfer, so they are
    // frozen while a response is pending.
    if (response_ && !response_->complete)
        throw std::runtime_error("Cannot change request parameters while a request is active");
}

// Makes the request a POST for this and later starts, since nothing sets post back to false.
void CurlHttpRequest::setPostData(ky::StringRange data, ky::StringRange contentType)
{
    std::lock_guard<std::mutex> guard(mutex);
    beginChange();
    post = true;
    body.assign(data.begin(), data.end());
    std::string type(contentType.begin(), contentType.end());
    pendingHeaders.push_back((ky::Formatter("Content-Type: %0%") % type).str());
}

void CurlHttpRequest::addHeader(ky::StringRange text)
{
    std::lock_guard<std::mutex> guard(mutex);
    beginChange();
    pendingHeaders.emplace_back(text.begin(), text.end());
}

// Returns before any network work is done. It calls checkUsable rather than beginChange because
// the old response is replaced anyway; a second start during a transfer throws.
void CurlHttpRequest::start()
{
    std::lock_guard<std::mutex> guard(mutex);
    checkUsable();
    response_ = new CurlHttpResponse;
    response_->maxBodyBytes = maxBodyBytes;
    // The references in the task keep request and response alive until the worker gets to them,
    // even if the caller lets go at once.
    ky::Ref<CurlHttpRequest> self(this);
    ky::Ref<CurlHttpResponse> r = response_;
    loader->enqueueWork([self, r] { self->startTransfer(r); });
}

// Takes effect for the caller at once: the handler's abort call is queued here, and the worker
// removes the transfer later. On a finished request it only drops the response and queues no call.
void CurlHttpRequest::cancel()
{
    std::lock_guard<std::mutex> guard(mutex);
    if (response_ && !response_->complete) {
        // Set before the worker hears of the cancel, so a start or finish already on its way
        // returns early and the handler gets no second result.
        response_->complete = true;
        ky::Ref<CurlHttpRequest> self(this);
        if (loader) {
            ky::Ref<CurlHttpResponse> r = response_;
            loader->enqueueWork([self, r] { self->cancelTransfer(r); });
        }
        HttpResultHandler* h = handler;
        queueResult([h, self] { h->httpRequestAborted(self); });
    }
    response_ = nullptr;
}

void CurlHttpRequest::startTransfer(const ky::Ref<CurlHttpResponse>& r)
{
    std::lock_guard<std::mutex> loaderGuard(*loaderLock);
    std::lock_guard<std::mutex> guard(mutex);
    if (r->complete)
        return;  // cancelled before it started
    if (!loader || !loader->multi) {
        r->complete = true;
        if (response_ == r)
            response_ = nullptr;
        ky::Ref<CurlHttpRequest> self(this);
        HttpResultHandler* h = handler;
        queueResult([h, self] { h->httpRequestAborted(self); });
        return;
    }
    // Created on first use and kept for later starts. The options in this block stay the same for
    // the handle's life; those below it are set again for each transfer.
    if (!easy) {
        easy = curl_easy_init();
        curl_easy_setopt(easy, CURLOPT_PRIVATE, this);
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &CurlHttpResponse::onBody);
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &CurlHttpResponse::onHeader);
        curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &CurlHttpResponse::onProgress);
        curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_2_0));
        // libcurl calls the progress function only when this is switched off.
        curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);  // time-outs must not use signals in a threaded program
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
        if (!loader->certificates.empty())
            curl_easy_setopt(easy, CURLOPT_CAINFO, loader->certificates.c_str());
    }
    // Clears the text of an earlier transfer, since finish takes a non-empty buffer as the reason
    // for a failure.
    errorBuffer[0] = 0;
    if (curl_easy_setopt(easy, CURLOPT_URL, url_.c_str()) != CURLE_OK)
        KY_LOG(Error) << "CURL Error [" << errorBuffer << "]";
    if (post) {
        // libcurl keeps this pointer without copying, so body has to stay in place until the
        // transfer ends. The explicit size lets the data contain zero bytes.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
    }
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, long(connectTimeout));
    curl_easy_setopt(easy, CURLOPT_TIMEOUT, long(timeout));
    // A length announced above the cap is refused before any body arrives;
    // onBody holds the line for bodies that do not announce one.
    curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE,
                     curl_off_t(std::min<uint64_t>(r->maxBodyBytes, uint64_t(INT64_MAX))));
    // The callbacks get a plain pointer. The running task's reference keeps the response alive
    // here, and the entry in the active list does so for the rest of the transfer.
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, r.get());
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, r.get());
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, r.get());
    for (const std::string& line : pendingHeaders)
        if (curl_slist* l = curl_slist_append(headerList, line.c_str()))
            headerList = l;
    pendingHeaders.clear();
    // Set for each transfer because the first append to an empty list changes its head. libcurl
    // does not copy the list, so it must outlive the transfer.
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headerList);

    CURLMcode code = curl_multi_add_handle(loader->multi, easy);
    if (code != CURLM_OK) {
        KY_LOG(Error) << "Error [" << int(code) << "] requesting " << url_;
        if (response_ == r)
            response_ = nullptr;
        lastError = errorBuffer;
        ky::Ref<CurlHttpRequest> self(this);
        HttpResultHandler* h = handler;
        std::string text = lastError;
        queueResult([h, self, text] { h->httpRequestFailed(self, text); });
        return;
    }
    loader->active.emplace_back(ky::Ref<CurlHttpRequest>(this), r);
}

// Runs after performAndComplete has taken the handle out of the multi handle and released the
// loader lock. The response's fields are filled before complete is set, because readers go by that
// flag.
void CurlHttpRequest::finish(const ky::Ref<CurlHttpResponse>& r, CURLcode result)
{
    std::lock_guard<std::mutex> guard(mutex);
    if (r->complete)
        return;  // cancelled or aborted meanwhile
    ky::Ref<CurlHttpRequest> self(this);
    HttpResultHandler* h = handler;
    if (result == CURLE_OK) {
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        r->statusCode = int(status);
        r->requestUrl = url_;
        char* effective = nullptr;
        // The string belongs to the easy handle and is overwritten or freed with it, so it is
        // copied.
        if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
            r->finalUrl = effective;
        r->complete = true;
        ky::Ref<HttpResponse> response(r.get());
        queueResult([h, self, response] { h->httpRequestCompleted(self, response); });
    } else {
        // The cap shows up in two ways: libcurl refuses an announced length itself, while a stop
        // in onBody comes back as a plain write error that only bodyTooLarge tells apart. Both
        // give the same text.
        if (r->bodyTooLarge || result == CURLE_FILESIZE_EXCEEDED)
            lastError = "response body exceeds " + std::to_string(r->maxBodyBytes) + " bytes";
        else
            lastError = errorBuffer[0] ? std::string(errorBuffer) : std::string(curl_easy_strerror(result));
        if (response_ == r)
            response_ = nullptr;
        std::string text = lastError;
        queueResult([h, self, text] { h->httpRequestFailed(self, text); });
    }
}

void CurlHttpRequest::cancelTransfer(const ky::Ref<CurlHttpResponse>& r)
{
    // Declared before the guards so that it is destroyed after they unlock: dropping a reference
    // may run destroy, which takes the same two locks.
    CurlHttpLoaderImpl::Pair removed;
    std::lock_guard<std::mutex> loaderGuard(*loaderLock);
    if (!loader || !loader->multi)
        return;
    for (auto it = loader->active.begin(); it != loader->active.end(); ++it) {
        // A transfer cancelled before it started is not in the list, and then nothing is removed.
        if (it->first.get() == this && it->second == r) {
            curl_multi_remove_handle(loader->multi, easy);
            removed = std::move(*it);
            loader->active.erase(it);
            break;
        }
    }
    std::lock_guard<std::mutex> guard(mutex);
    // If the caller has already called start again, response_ is a new incomplete response whose
    // start task is still queued, and the handle is kept for it. Otherwise it is freed now.
    if (easy && !(response_ && !response_->complete)) {
        curl_easy_cleanup(easy);
        easy = nullptr;
    }
}

// Cuts the request off from a loader that is going away. Shutdown has already taken running
// handles out of the multi handle, so freeing them here is allowed. With loader null, a later
// setter or start ends in ky::fatal.
void CurlHttpRequest::detach()
{
    std::lock_guard<std::mutex> guard(mutex);
    if (easy)
        curl_easy_cleanup(easy);
    easy = nullptr;
    curl_slist_free_all(headerList);
    headerList = nullptr;
    loader = nullptr;
    if (response_ && !response_->complete) {
        // Only a running or starting transfer has an incomplete response, and
        // both hold a reference: the count cannot reach 0 under us.
        response_->complete = true;
        response_ = nullptr;
        ky::Ref<CurlHttpRequest> self(this);
        HttpResultHandler* h = handler;
        queueResult([h, self] { h->httpRequestAborted(self); });
    }
}

void CurlHttpRequest::destroy()
{
    {
        std::lock_guard<std::mutex> loaderGuard(*loaderLock);
        std::lock_guard<std::mutex> guard(mutex);
        // A null loader means that detach has already freed the handle and the headers.
        if (loader) {
            if (easy)
                curl_easy_cleanup(easy);
            easy = nullptr;
            curl_slist_free_all(headerList);
            headerList = nullptr;
            // Keeps shutdown from calling detach on a deleted request.
            loader->requests.erase(this);
            loader = nullptr;
        }
    }
    // Outside the block, because the guards must unlock the request's own mutex before it is
    // deleted with the object.
    delete this;
}

// ---------------------------------------------------------- CurlHttpLoaderImpl

std::string chooseCertificates(std::string path)
{
    // The error_code overloads return false instead of throwing when a path cannot be checked. An
    // empty path stays empty and leaves libcurl's default in place; a missing file falls back to
    // the system bundle, or to empty if that is missing too.
    std::error_code ec;
    if (path.empty() || std::filesystem::exists(path, ec))
        return path;
    return std::filesystem::exists(kSystemCertificates, ec) ? kSystemCertificates : "";
}

CurlHttpLoaderImpl::CurlHttpLoaderImpl(std::string certificatePath, CurlHttpLoaderOptions options)
    : certificates(chooseCertificates(std::move(certificatePath))), options(options)
{
    static std::once_flag once;
    // Global set-up is done once per process, however many loaders are made and from whichever
    // threads.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    multi = curl_multi_init();
    if (!multi)
        ky::fatal("curl_multi_init() failed");
    wakeMulti = multi;
    // Started last, since loop uses the other members at once.
    worker = std::thread([this] { loop(); });
}

CurlHttpLoaderImpl::~CurlHttpLoaderImpl()
{
    shutdown();
}

ky::Ref<HttpRequest> CurlHttpLoaderImpl::createRequest()
{
    std::lock_guard<std::mutex> guard(*lock);
    ky::Ref<CurlHttpRequest> r(new CurlHttpRequest(this, lock, options));
    requests.insert(r.get());
    return r;
}

void CurlHttpLoaderImpl::enqueueWork(ky::Task task)
{
    std::lock_guard<std::mutex> guard(taskMutex);
    tasks.push_back(std::move(task));
    changed.notify_all();
    // Called under taskMutex, so shutdown cannot free the multi handle in the middle of it. A
    // wake-up sent before the worker reaches curl_multi_poll is remembered and makes that poll
    // return at once.
    if (wakeMulti)
        curl_multi_wakeup(wakeMulti);
}

// Blocks until the worker has done a full round begun after this call. Results of transfers that
// ended by then have been queued, though their handlers may not have run. It must not be called on
// the worker, which would wait for itself.
void CurlHttpLoaderImpl::pump()
{
    std::unique_lock<std::mutex> guard(taskMutex);
    uint64_t ticket = ++pumpRequested;
    changed.notify_all();
    if (wakeMulti)
        curl_multi_wakeup(wakeMulti);
    changed.wait(guard, [&] { return pumpDone >= ticket || finished; });
}

void CurlHttpLoaderImpl::performAndComplete(bool thorough)
{
    std::unique_lock<std::mutex> guard(*lock);
    if (!multi)
        return;
    int running = 0;
    while (curl_multi_perform(multi, &running) == CURLM_CALL_MULTI_PERFORM) {
    }
    // For a pump, take in everything the sockets hold now, not one read's worth.
    for (int pass = 0; thorough && pass < 64; ++pass) {
        int ready = 0;
        if (curl_multi_wait(multi, nullptr, 0, 0, &ready) != CURLM_OK || ready == 0)
            break;
        while (curl_multi_perform(multi, &running) == CURLM_CALL_MULTI_PERFORM) {
        }
    }

    std::vector<std::pair<Pair, CURLcode>> done;
    int left = 0;
    while (CURLMsg* m = curl_multi_info_read(multi, &left)) {
        if (m->msg != CURLMSG_DONE)
            continue;
        // Handle and result are copied out first, because removing the handle makes the message
        // invalid.
        CURL* easy = m->easy_handle;
        CURLcode result = m->data.result;
        curl_multi_remove_handle(multi, easy);
        for (auto it = active.begin(); it != active.end(); ++it) {
            if (it->first->easy == easy) {
                done.emplace_back(std::move(*it), result);
                active.erase(it);
                break;
            }
        }
    }
    // finish and the release of the references in done happen without the loader lock: the last
    // reference may run destroy, which takes it.
    guard.unlock();
    // Successes first, in order, then failures.
    for (auto& [pair, result] : done)
        if (result == CURLE_OK)
            pair.first->finish(pair.second, result);
    for (auto& [pair, result] : done)
        if (result != CURLE_OK)
            pair.first->finish(pair.second, result);
}

// Each round runs the queued tasks, drives the transfers, answers pumps and then sleeps until
// woken. taskMutex is held only between these steps, as tasks and transfers take the loader lock,
// which comes before it.
void CurlHttpLoaderImpl::loop()
{
    ky::setThreadName("CurlHttpLoader");
    std::unique_lock<std::mutex> guard(taskMutex);
    for (;;) {
        while (!tasks.empty()) {
            ky::Task task = std::move(tasks.front());
            tasks.pop_front();
            guard.unlock();
            task();
            // Destroys the captured references while taskMutex is free, since that may run destroy
            // and take the loader lock.
            task = nullptr;
            guard.lock();
        }
        if (stop)
            break;
        // Read before the transfers are driven. If pumps 3 and 4 are waiting, the ticket is 4 and
        // one round releases both; a pump 5 that arrives during the round has to wait for the
        // next.
        uint64_t ticket = pumpRequested;
        bool pumping = ticket != pumpDone;
        CURLM* m = wakeMulti;
        guard.unlock();
        if (m)
            performAndComplete(pumping);
        guard.lock();
        if (pumpDone != ticket) {
            pumpDone = ticket;
            changed.notify_all();
        }
        // Work that arrived while the lock was released is handled before sleeping.
        if (!tasks.empty() || stop || pumpRequested != ticket)
            continue;
        // After shutdown has freed the multi handle there is nothing to poll, so the worker waits
        // on the condition variable until stop is set.
        if (!wakeMulti) {
            changed.wait(guard, [&] { return !tasks.empty() || stop || pumpRequested != ticket; });
            continue;
        }
        guard.unlock();
        // At most a second: libcurl shortens the wait for its own time-outs.
        curl_multi_poll(m, nullptr, 0, 1000, nullptr);
        guard.lock();
    }
    // Releases any pump still waiting, as no further round will answer it.
    finished = true;
    changed.notify_all();
}

// Runs the teardown as a task, because the libcurl calls belong to the worker, and waits for it
// before setting stop. Capturing locals by reference works because this function does not return
// until the worker has ended.
void CurlHttpLoaderImpl::shutdown()
{
    std::mutex doneMutex;
    std::condition_variable doneChanged;
    bool done = false;
    enqueueWork([&] {
        // Takes over the active list's references so that they are released after the loader lock,
        // which destroy needs.
        std::list<Pair> running;
        {
            std::lock_guard<std::mutex> guard(*lock);
            // The order matters to libcurl: easy handles leave the multi handle first, detach then
            // frees them, and the multi handle goes last.
            for (auto& pair : active)
                curl_multi_remove_handle(multi, pair.first->easy);
            for (CurlHttpRequest* r : requests)
                r->detach();
            requests.clear();
            {
                std::lock_guard<std::mutex> taskGuard(taskMutex);
                // Cleared before the cleanup, so that other threads stop waking a handle about to
                // be freed.
                wakeMulti = nullptr;
            }
            curl_multi_cleanup(multi);
            multi = nullptr;
            running.swap(active);
        }
        std::lock_guard<std::mutex> guard(doneMutex);
        done = true;
        doneChanged.notify_all();
    });
    {
        std::unique_lock<std::mutex> guard(doneMutex);
        doneChanged.wait(guard, [&] { return done; });
    }
    {
        std::lock_guard<std::mutex> guard(taskMutex);
        // The loop looks at stop only when its queue is empty, so tasks queued up to now still
        // run; a start among them finds its request detached and does nothing more.
        stop = true;
        changed.notify_all();
    }
    worker.join();
}

}  // namespace

// Destroying the returned loader aborts unfinished requests and waits for the worker to end.
// Requests that callers still hold can be released afterwards.
std::unique_ptr<HttpLoader> createCurlHttpLoader(std::string certificatePath, CurlHttpLoaderOptions options)
{
    return std::make_unique<CurlHttpLoaderImpl>(std::move(certificatePath), options);
}

}  // namespace net

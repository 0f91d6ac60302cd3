// The asynchronous HTTP client: net::HttpLoader makes requests and is pumped
// once per server update; net::HttpRequest is configured, started, cancelled
// and polled; net::HttpResponse holds what came back; net::HttpResultHandler
// hears about each result as a task on the queue of the caller's choice.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ky/Counted.h"
#include "ky/Ref.h"
#include "ky/StringRange.h"

namespace ky {
class TaskQueue;
}

namespace net {

class HttpRequest;
class HttpResponse;

// Every call is queued on the handler queue named by setResultHandler and
// runs there with no lock held.
class HttpResultHandler {
public:
    // The transfer ended without a transport error; any HTTP status counts.
    virtual void httpRequestCompleted(ky::Ref<HttpRequest> request, ky::Ref<HttpResponse> response) = 0;
    // The transfer failed or could not start; the request is idle again.
    virtual void httpRequestFailed(ky::Ref<HttpRequest> request, std::string errorText) = 0;
    // Cancelled while active, or the loader shut down under it.
    virtual void httpRequestAborted(ky::Ref<HttpRequest> request) = 0;
    virtual ~HttpResultHandler();
};

class HttpResponse : public ky::Counted {
public:
    ~HttpResponse() override;
    virtual int status() = 0;
    virtual std::string headerText() = 0;
    // The first value received under the name, in any case; empty when absent.
    virtual std::string header(std::string name) = 0;
    virtual std::string bodyText() = 0;
    virtual const std::vector<uint8_t>& body() = 0;
    virtual uint64_t bodySize() = 0;
    virtual uint64_t expectedBytes() = 0;
    virtual const std::string& url() = 0;
    virtual const std::string& effectiveUrl() = 0;
};

// States: idle (no response), active (started, not finished), complete.
// The setters and start throw std::runtime_error "Cannot change request
// parameters while a request is active" on an active request, and end the
// program once the loader is gone. Any thread may call; tag, setTag and url
// belong to the owner's thread.
class HttpRequest : public ky::Counted {
public:
    ~HttpRequest() override;
    virtual void setUrl(ky::StringRange url) = 0;
    // Makes the request a POST with this body and adds "Content-Type: <type>".
    virtual void setPostData(ky::StringRange body, ky::StringRange contentType) = 0;
    // Whole seconds (truncated). The defaults are 5 to connect and the
    // loader's total time-out (limits::kHttpTimeoutSeconds unless the loader
    // was made with another); a total of 0 is no limit.
    virtual void setConnectTimeout(float seconds) = 0;
    virtual void setTimeout(float seconds) = 0;
    // The most body bytes the request keeps: a response that announces or
    // sends more fails ("response body exceeds N bytes") instead of growing
    // without end. Defaults to the loader's cap (limits::kHttpMaxBodyBytes
    // unless the loader was made with another).
    virtual void setMaxBodyBytes(uint64_t bytes) = 0;
    // A whole header line ("Name: value"). Lines are never removed.
    virtual void addHeader(ky::StringRange line) = 0;
    virtual void setResultHandler(HttpResultHandler* handler, ky::TaskQueue* queue) = 0;
    virtual void start() = 0;
    virtual void cancel() = 0;
    virtual bool isComplete() = 0;
    virtual std::string errorText() = 0;
    virtual ky::Ref<HttpResponse> response() = 0;
    virtual uint64_t bytesReceived() = 0;
    virtual uint64_t expectedBytes() = 0;
    virtual std::string tag() = 0;
    virtual void setTag(std::string tag) = 0;
    virtual const std::string& url() = 0;
};

class HttpLoader {
public:
    virtual ~HttpLoader();
    virtual ky::Ref<HttpRequest> createRequest() = 0;
    // Returns once every socket readiness and time-out already due has been
    // handled and the results it produced are queued for their handlers.
    virtual void pump() = 0;
};

}  // namespace net

// A request and a response of the kit's file-handler role kept in memory, for
// the tests that call the handlers directly; the browser tests reach the same
// handlers through the real kit.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "client/ui/kit/UIKit.h"
#include "ky/StringRange.h"

namespace client::test {

inline std::string lowered(std::string s)
{
    for (char& c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

class RecordedRequest : public Coherent::UI::ResourceRequest {
public:
    RecordedRequest() = default;
    RecordedRequest(std::initializer_list<std::pair<std::string, std::string>> list)
    {
        for (const auto& [k, v] : list)
            headers[lowered(k)] = v;
    }
    bool hasHeader(ky::StringRange name) const override { return headers.count(lowered(name.toString())) > 0; }
    bool header(ky::StringRange name, std::string& value) const override
    {
        auto it = headers.find(lowered(name.toString()));
        if (it == headers.end())
            return false;
        value = it->second;
        return true;
    }
    std::map<std::string, std::string> headers;  // lower-case names
};

class RecordedResponse : public Coherent::UI::ResourceResponse {
public:
    void setHeader(const std::string& name, const std::string& value) override { headers[name] = value; }
    void setStatus(int32_t s) override { status = s; }
    uint8_t* bodyBuffer(uint64_t size) override
    {
        body.assign(size_t(size), 0);
        return body.data();
    }
    void finish() override { ++finished; }
    void fail() override { ++failed; }

    std::string header(const std::string& name) const
    {
        auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
    bool has(const std::string& name) const { return headers.count(name) > 0; }
    std::string text() const { return std::string(body.begin(), body.end()); }

    int32_t status = 200;  // the kit's default when a handler sets none
    std::map<std::string, std::string> headers;
    std::vector<uint8_t> body;
    int finished = 0;
    int failed = 0;
};

}  // namespace client::test

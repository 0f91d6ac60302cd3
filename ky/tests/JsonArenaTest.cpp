// Parsed payloads live in their document's arena blocks: values kept after
// the document is gone, changed, or dropped on other threads stay valid.
#include "ky/Json.h"
#include "ky/JsonData.h"
#include "ky/StringRange.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using ky::Json;

namespace {

std::string compact(const Json& j)
{
    std::ostringstream s;
    j.write(s, -1, 0);
    return s.str();
}

// A document of many members, each an object holding a string, an array and
// a nested object: far more than one arena block.
std::string bigDocument(int members)
{
    std::string s = "{";
    for (int i = 0; i < members; ++i) {
        if (i)
            s += ",";
        std::string n = std::to_string(i);
        s += "\"member_with_a_long_key_" + n + "\": {\"name\": \"value " + n + "\", \"list\": [" + n + ", 2.5, \"x\"]," +
             " \"inner\": {\"k\": " + n + "}}";
    }
    s += "}";
    return s;
}

std::string keyOf(int i)
{
    return "member_with_a_long_key_" + std::to_string(i);
}

}  // namespace

TEST(JsonArena, ValuesKeptAfterTheDocumentStayValid)
{
    std::vector<Json> kept;
    {
        Json doc = Json::parse(bigDocument(5000));
        ASSERT_EQ(doc.type(), Json::TYPE_Object);
        for (int i = 0; i < 5000; i += 997) {
            Json m = doc.get(keyOf(i));
            kept.push_back(m);
            kept.push_back(m.get("name"));
            kept.push_back(m.get("list"));
            kept.push_back(m.get("inner"));
        }
    }
    for (size_t k = 0; k < kept.size(); k += 4) {
        std::string n = std::to_string(k / 4 * 997);
        EXPECT_EQ(kept[k + 1].toString(), "value " + n);
        EXPECT_EQ(compact(kept[k + 2]), "[" + n + ",2.5,\"x\"]");
        EXPECT_EQ(kept[k + 3].get("k").toNumber(-1), std::stod(n));
        EXPECT_EQ(compact(kept[k]), "{\"name\":\"value " + n + "\",\"list\":[" + n + ",2.5,\"x\"],\"inner\":{\"k\":" + n +
                                        "}}");
    }
}

TEST(JsonArena, KeptValuesCanStillBeChanged)
{
    Json list;
    Json object;
    {
        Json doc = Json::parse("{\"list\": [1, 2], \"object\": {\"a\": 1, \"b\": \"text\"}}");
        list = doc.get("list");
        object = doc.get("object");
    }
    // Past the exact size the reader gave them: the contents move to the heap.
    for (int i = 3; i <= 100; ++i)
        list.push_back(Json(i));
    list.set(0, Json("first"));
    ASSERT_EQ(list.size(), 100u);
    EXPECT_EQ(list.at(0).toString(), "first");
    EXPECT_EQ(list.at(99).toNumber(), 100);
    for (int i = 0; i < 40; ++i)
        object.set("key" + std::to_string(i), Json(i));
    object.set("a", Json());
    EXPECT_FALSE(object.has("a"));
    EXPECT_EQ(object.get("b").toString(), "text");
    EXPECT_EQ(object.get("key39").toNumber(), 39);
}

TEST(JsonArena, ParsedAndMadeValuesMixInOneTree)
{
    Json made = Json::makeObject();
    {
        Json doc = Json::parse("[\"parsed\", [true]]");
        made.set("from_doc", doc.at(1));
        doc.push_back(made);  // a parsed array holding a heap-made object
        made.set("doc", doc);
    }
    // made and the parsed array now hold each other; break the cycle.
    Json doc = made.get("doc");
    made.set("doc", Json());
    EXPECT_EQ(compact(made), "{\"from_doc\":[true]}");
    EXPECT_EQ(doc.at(0).toString(), "parsed");
    EXPECT_EQ(doc.size(), 3u);
}

TEST(JsonArena, RefusedDocumentsLeaveKeptValuesAlone)
{
    Json kept = Json::parse("{\"a\": [1, \"two\"]}").get("a");
    for (int i = 0; i < 100; ++i) {
        EXPECT_THROW(Json::parse("{\"a\": [1, \"two\"], \"b\": [3, 4,]}"), std::runtime_error);
        EXPECT_THROW(Json::parse("[" + bigDocument(200) + " x]"), std::runtime_error);
        EXPECT_THROW(Json::parse(bigDocument(200).substr(0, 5000)), std::runtime_error);
    }
    EXPECT_EQ(compact(kept), "[1,\"two\"]");
}

// Copies of parsed values handed to other threads, the document dropped on
// its own thread meanwhile: each block is freed once, by whoever drops its
// last payload (run under ThreadSanitizer too).
TEST(JsonArena, CopiesAcrossThreadsOutliveTheDocument)
{
    for (int round = 0; round < 4; ++round) {
        std::vector<std::thread> threads;
        std::vector<std::string> seen(4);
        {
            Json doc = Json::parse(bigDocument(2000));
            for (int t = 0; t < 4; ++t) {
                Json mine = doc.get(keyOf(t * 500 + round));
                threads.emplace_back([mine, &seen, t] {
                    std::string text;
                    for (int i = 0; i < 200; ++i) {
                        Json copy = mine;
                        Json list = copy.get("list");
                        text = copy.get("name").toString() + compact(list);
                    }
                    seen[static_cast<size_t>(t)] = text;
                });
            }
        }
        for (auto& th : threads)
            th.join();
        for (int t = 0; t < 4; ++t) {
            std::string n = std::to_string(t * 500 + round);
            EXPECT_EQ(seen[static_cast<size_t>(t)], "value " + n + "[" + n + ",2.5,\"x\"]");
        }
    }
}

TEST(JsonArena, StreamReadValuesToo)
{
    std::istringstream in(bigDocument(300) + " [\"next\"]");
    Json first = Json::read(in);
    Json inner = first.get(keyOf(123)).get("inner");
    first = Json();
    Json second = Json::read(in);
    EXPECT_EQ(inner.get("k").toNumber(), 123);
    EXPECT_EQ(compact(second), "[\"next\"]");
}

// ky::Json values: conversions, sharing, changing accessors and misuse logging.
#include "ky/Json.h"
#include "ky/JsonData.h"
#include "ky/StringRange.h"

#include "JsonTestLog.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

using ky::Json;

namespace {

// Checks ky::Json as a value type: which type a constructor picks, how accessors convert or fall
// back to a default, and how arrays and objects change. Copies share one reference-counted
// payload, so a change through one copy shows in the others; several tests depend on this or try
// to break it with threads and self-assignment. P builds values from text and compact turns them
// back, so a whole structure is compared as one string. Misuse on the wrong type is expected to
// log a line, caught by JsonLogCapture, and to leave the value alone.
Json P(const char* text)
{
    return Json::parse(text);
}

std::string compact(const Json& j)
{
    std::ostringstream s;
    j.write(s, -1, 0);
    return s.str();
}

}  // namespace

TEST(JsonValue, IsSixteenBytesAndTypesPrintByName)
{
    EXPECT_EQ(sizeof(Json), 16u);
    const std::pair<Json::Type, const char*> kNames[] = {
        {Json::TYPE_Null, "TYPE_Null"},     {Json::TYPE_Boolean, "TYPE_Boolean"},
        {Json::TYPE_Number, "TYPE_Number"}, {Json::TYPE_String, "TYPE_String"},
        {Json::TYPE_Array, "TYPE_Array"},   {Json::TYPE_Object, "TYPE_Object"},
        {static_cast<Json::Type>(9), "Json::Type(9)"},
        {static_cast<Json::Type>(-3), "Json::Type(-3)"},
    };
    // A number outside the known types is printed as such, so a damaged value can still be named
    // in a message.
    for (const auto& [type, name] : kNames) {
        std::ostringstream s;
        s << type;
        EXPECT_EQ(s.str(), name);
    }
}

// A type outside 0..5 can only come from corrupted memory; converting such a
// value stops the program rather than guessing.
TEST(JsonValueDeathTest, CorruptTypeIsFatal)
{
    auto corrupt = [] {
        Json j(1.0);
        // Has the width of the type field, so the copy overwrites only that and leaves the rest of
        // the value as it was.
        const int32_t bad = 9;
        std::memcpy(static_cast<void*>(&j), &bad, sizeof bad);  // the type is the first field
        return j;
    };
    // EXPECT_DEATH runs the expression in a child process, so the test program itself survives.
    // The corrupt value is made inside the expression for that reason.
    EXPECT_DEATH(corrupt().toBool(), "unexpected type for Json value");
    EXPECT_DEATH(corrupt().toNumber(), "unexpected type for Json value");
    EXPECT_DEATH(corrupt().toString(), "unexpected type for Json value");
}

TEST(JsonValue, ConstructorsPickTheExpectedType)
{
    EXPECT_EQ(Json().type(), Json::TYPE_Null);
    EXPECT_EQ(Json(true).type(), Json::TYPE_Boolean);
    EXPECT_EQ(Json(2.5).type(), Json::TYPE_Number);
    // An int converts to bool and to double equally well, so the result depends on which
    // constructors exist. A literal's pointer likewise prefers the built-in conversion to bool
    // over a std::string, unless there is a constructor for it.
    EXPECT_EQ(Json(7).type(), Json::TYPE_Number);  // not a bool
    EXPECT_EQ(Json(uint64_t(7)).toNumber(), 7.0);
    EXPECT_EQ(Json("text").type(), Json::TYPE_String);  // not a bool
    EXPECT_EQ(Json(std::string("a\0b", 3)).toString(), std::string("a\0b", 3));
    EXPECT_EQ(Json(ky::StringRange("xyz")).toString(), "xyz");
}

// The defaults passed to the accessors are values that no row converts to, so an expected -99 or
// "DEF" means that the default was taken.
struct ConvCase {
    const char* text;  // JSON text of the value
    bool boolDefFalse;  // toBool(false)
    double number;      // toNumber(-99)
    const char* str;    // toString("DEF")
};

TEST(JsonValue, ReadingAccessorsConvertOrTakeTheDefault)
{
    // toBool looks only at whether a string, array or object is empty, so "12px" is true though it
    // is no number. toNumber needs the whole string to be a number, apart from white space around
    // it. Arrays and objects give their compact JSON as a string.
    const ConvCase kCases[] = {
        {"null", false, -99, "DEF"},
        {"true", true, 1, "true"},
        {"false", false, 0, "false"},
        {"0", false, 0, "0"},
        {"-0", false, -0.0, "-0"},
        {"0.1", true, 0.1, "0.10000000000000001"},
        {"\"\"", false, -99, ""},
        {"\"1e3\"", true, 1000, "1e3"},
        {"\" 7 \"", true, 7, " 7 "},
        {"\"\\t7\\n\"", true, 7, "\t7\n"},
        {"\"7 x\"", true, -99, "7 x"},
        {"\"12px\"", true, -99, "12px"},
        {"\"true\"", true, -99, "true"},
        {"\"+5\"", true, 5, "+5"},
        {"\".5\"", true, 0.5, ".5"},
        {"\"-\"", true, -99, "-"},
        {"\"1e\"", true, -99, "1e"},
        {"\"1e999\"", true, -99, "1e999"},  // overflow is not a number
        {"\"0x10\"", true, -99, "0x10"},
        {"[]", false, -99, "[]"},
        {"[1,\"a\"]", true, -99, "[1,\"a\"]"},
        {"{}", false, -99, "{}"},
        {"{\"k\":[true,null]}", true, -99, "{\"k\":[true,null]}"},
    };
    for (const ConvCase& c : kCases) {
        SCOPED_TRACE(c.text);
        Json j = P(c.text);
        EXPECT_EQ(j.toBool(false), c.boolDefFalse);
        double n = j.toNumber(-99);
        EXPECT_EQ(n, c.number);
        // -0.0 and 0.0 compare equal, so the sign is checked separately.
        EXPECT_EQ(std::signbit(n), std::signbit(c.number));
        EXPECT_EQ(j.toString("DEF"), c.str);
    }
    EXPECT_TRUE(Json().toBool(true));  // null takes the default either way
    // NaN is not equal to zero and therefore counts as true.
    EXPECT_TRUE(Json(std::nan("")).toBool(false));
    EXPECT_EQ(Json("1e-400").toNumber(-1), 0.0);  // underflow reads as zero
}

TEST(JsonValue, SizeAtHasGetFollowTheType)
{
    Json obj = P("{\"a\":1,\"b\":2,\"c\":3}");
    EXPECT_EQ(obj.size(), 0u);  // objects have no size
    EXPECT_TRUE(obj.has("b"));
    EXPECT_FALSE(obj.has("B"));
    EXPECT_EQ(obj.get("c").toNumber(), 3);
    EXPECT_EQ(obj.get("zz", Json(5)).toNumber(), 5);
    // Indexing is for arrays: on an object at gives the default, just as get with the key "0" does
    // on an array.
    EXPECT_EQ(obj.at(0, Json("d")).toString(), "d");

    Json arr = P("[10,20]");
    EXPECT_EQ(arr.size(), 2u);
    EXPECT_EQ(arr.at(1).toNumber(), 20);
    EXPECT_EQ(arr.at(2, Json(-1)).toNumber(), -1);
    EXPECT_FALSE(arr.has("0"));
    EXPECT_EQ(arr.get("0", Json(7)).toNumber(), 7);
    EXPECT_EQ(Json("abc").size(), 0u);
}

TEST(JsonValue, CopiesShareThePayload)
{
    Json a = Json::makeArray();
    Json b = a;
    b.push_back(Json(1));
    EXPECT_EQ(a.size(), 1u);

    Json o = Json::makeObject();
    Json o2 = o;
    o2.set("k", Json("v"));
    EXPECT_EQ(o.get("k").toString(), "v");

    // The payload lives while any copy holds it.
    Json s("held");
    {
        Json t = s;
        // Drops the original handle while the copy is still in use, so the text must be kept alive
        // by the copy alone.
        s = Json();
        EXPECT_EQ(t.toString(), "held");
    }
}

// Copies of one value made and dropped on several threads at once leave the
// shared payload with exactly the references still held.
TEST(JsonValue, CopiesMayBeMadeAndDroppedOnAnyThread)
{
    Json shared = P("[\"a\",{\"k\":[1,2,3]}]");
    Json inner = shared.at(1);
    // Taken before any thread starts. If the count were not changed atomically, an update could
    // get lost and the final count would differ from this.
    const int32_t before = inner.data()->useCount();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                Json copy = shared;
                Json member = copy.at(1);
                Json list = member.get("k");
                (void)list.size();
            }
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(inner.data()->useCount(), before);
    // All the threads' copies are gone after the joins, so shared is the one remaining owner of
    // the outer array.
    EXPECT_EQ(shared.data()->useCount(), 1);
    EXPECT_EQ(compact(shared), "[\"a\",{\"k\":[1,2,3]}]");
}

TEST(JsonValue, AssigningAValueItsOwnElementIsSafe)
{
    Json j = P("[[1,[2]],3]");
    // Releasing the old payload before taking hold of the new one would destroy the element being
    // assigned.
    j = j.at(0);  // the old payload held the only reference to the new one
    EXPECT_EQ(compact(j), "[1,[2]]");
    Json& alias = j;  // through a reference, so that clang does not warn of the self-assignment
    j = alias;
    EXPECT_EQ(compact(j), "[1,[2]]");
    // Moving a value onto itself must keep it; a move that cleared its source last would leave
    // null.
    j = std::move(alias);
    EXPECT_EQ(compact(j), "[1,[2]]");

    Json o = P("{\"inner\":{\"x\":1}}");
    o = o.get("inner");
    EXPECT_EQ(compact(o), "{\"x\":1}");
}

TEST(JsonValue, ArrayMakingAndSetting)
{
    EXPECT_EQ(compact(Json::makeArray(3)), "[null,null,null]");
    EXPECT_EQ(compact(Json::makeArray(0)), "[]");

    Json a = Json::makeArray();
    // Setting at index 5 of an empty array makes it six long and fills the gap with nulls.
    a.set(5, Json("x"));
    EXPECT_EQ(compact(a), "[null,null,null,null,null,\"x\"]");
    a.set(1, Json(2));
    EXPECT_EQ(a.at(1).toNumber(), 2);

    // Setting past the end from an element of the same array survives the regrowth.
    Json b = P("[\"first\"]");
    // The array grows from 1 to 1001 elements while the value being stored comes from that same
    // array.
    b.set(1000, b.at(0));
    EXPECT_EQ(b.size(), 1001u);
    EXPECT_EQ(b.at(1000).toString(), "first");
    b.push_back(b.at(0));
    EXPECT_EQ(b.at(1001).toString(), "first");

    // An index no array can reach fails cleanly and leaves the array as it was.
    EXPECT_THROW(b.set(UINT64_MAX, Json(1)), std::length_error);
    EXPECT_EQ(b.size(), 1002u);

    // Null becomes an empty array and a single value an array of one. A value that already is an
    // array comes back sharing its payload, so the push_back below also shows in the original.
    EXPECT_EQ(compact(Json::asArray(Json())), "[]");
    EXPECT_EQ(compact(Json::asArray(Json(4))), "[4]");
    EXPECT_EQ(compact(Json::asArray(P("{\"a\":1}"))), "[{\"a\":1}]");
    Json shared = P("[1]");
    Json same = Json::asArray(shared);
    same.push_back(Json(2));
    EXPECT_EQ(shared.size(), 2u);
}

TEST(JsonValue, ObjectSetReplacesAddsAndRemoves)
{
    Json o = Json::makeObject();
    o.set("gone", Json());  // absent: nothing happens
    EXPECT_EQ(compact(o), "{}");
    o.set("a", Json(1));
    o.set("a", Json(2));
    EXPECT_EQ(compact(o), "{\"a\":2}");
    // Setting null removes the member, so an object never lists a key with a null value; has and
    // the written text both show it gone.
    o.set("a", Json());
    EXPECT_FALSE(o.has("a"));
    EXPECT_EQ(compact(o), "{}");

    // A member may be set from its own object.
    o.set("self", Json("s"));
    o.set("copy", o.get("self"));
    EXPECT_EQ(o.get("copy").toString(), "s");
}

// Random insert/replace/remove against std::map, through the sizes where the
// member map switches between linear search and its hash index.
TEST(JsonValue, ObjectMembersMatchAReferenceMap)
{
    std::mt19937 rng(1234);
    Json o = Json::makeObject();
    std::map<std::string, int> model;
    for (int step = 0; step < 20000; ++step) {
        // The first half uses 40 keys, so they are often replaced and removed. The second half
        // draws from 400, which lets the object grow well beyond that.
        std::string key = "k" + std::to_string(rng() % (step < 10000 ? 40 : 400));
        if (rng() % 3 == 0) {
            o.set(key, Json());
            model.erase(key);
        } else {
            int v = static_cast<int>(rng() % 1000);
            o.set(key, Json(v));
            model[key] = v;
        }
        if (step % 97 == 0) {
            std::map<std::string, int> seen;
            // emplace reports false when the key is already there, so a member that the iteration
            // visits twice is caught, which comparing the maps would miss.
            for (auto it = o.object_begin(); it != o.object_end(); ++it)
                EXPECT_TRUE(seen.emplace(it->first, static_cast<int>(it->second.toNumber())).second);
            ASSERT_EQ(seen, model);
            // Looks up every possible key, including those never set or already removed, so a
            // stale index entry shows as a false hit.
            for (int k = 0; k < 400; ++k) {
                std::string probe = "k" + std::to_string(k);
                ASSERT_EQ(o.has(probe), model.count(probe) == 1) << probe;
            }
        }
    }
}

// A lambda without captures converts to the plain function pointer. The line holds only the start
// of the message; the test appends the type name and ", ignoring.".
struct MisuseCase {
    const char* name;
    void (*op)(Json&);
    const char* line;
};

TEST(JsonValue, MisuseLogsOneErrorLineAndChangesNothing)
{
    const MisuseCase kCases[] = {
        {"push_back", [](Json& j) { j.push_back(Json(1)); },
         "Attempted Json::push_back()-ing an element on a non-array JSON object of type "},
        {"set index", [](Json& j) { j.set(0, Json(1)); },
         "Attempted Json::set()-ing an element on a non-array JSON object of type "},
        {"set key", [](Json& j) { j.set("k", Json(1)); },
         "Attempted Json::set()-ing a key on a non-object JSON object of type "},
        {"object_begin", [](Json& j) { (void)j.object_begin(); },
         "Attempted Json::object_begin()-ing on a non-object JSON object of type "},
        {"object_end", [](Json& j) { (void)j.object_end(); },
         "Attempted Json::object_end()-ing on a non-object JSON object of type "},
    };
    const std::pair<const char*, const char*> kValues[] = {
        {"5", "TYPE_Number"}, {"null", "TYPE_Null"}, {"\"s\"", "TYPE_String"}, {"true", "TYPE_Boolean"}};
    for (const MisuseCase& c : kCases) {
        for (const auto& [text, typeName] : kValues) {
            SCOPED_TRACE(std::string(c.name) + " on " + text);
            Json j = P(text);
            // Made anew for each pair and only after parsing, so the captured lines belong to this
            // one operation.
            JsonLogCapture log;
            c.op(j);
            EXPECT_EQ(log.lines(), std::vector<std::string>{std::string(c.line) + typeName + ", ignoring."});
            // Compared with a fresh parse of the same text, since j itself might have been
            // changed.
            EXPECT_EQ(compact(j), compact(P(text)));
        }
    }
    // Array operations on an object, object operations on an array.
    Json obj = Json::makeObject();
    JsonLogCapture log;
    obj.push_back(Json(1));
    Json arr = Json::makeArray();
    arr.set("k", Json(1));
    EXPECT_EQ(log.lines().size(), 2u);
    EXPECT_NE(log.lines()[0].find("TYPE_Object"), std::string::npos);
    EXPECT_NE(log.lines()[1].find("TYPE_Array"), std::string::npos);
    EXPECT_EQ(compact(obj), "{}");
    EXPECT_EQ(compact(arr), "[]");
}

TEST(JsonValue, IteratingANonObjectRunsZeroTimes)
{
    // Catches the misuse lines that begin and end log here.
    JsonLogCapture log;
    Json arr = P("[1,2]");
    int visits = 0;
    // Both calls are made on an array and must give equal iterators, or the loop would walk over
    // memory that holds no members.
    for (auto it = arr.object_begin(); it != arr.object_end(); ++it)
        ++visits;
    EXPECT_EQ(visits, 0);
    EXPECT_EQ(arr.object_begin(), arr.object_end());
}

// Conversions between script values and ky::Json, in both directions, on
// real V8.
#include <cmath>
#include <limits>
#include <sstream>

#include "ScriptTestSupport.h"
#include "ky/Json.h"

namespace {

// The helpers hand values straight to the environment's converters. Going through the base
// fixture's eval would let JSON.stringify alter the inputs first: it drops undefined members,
// turns NaN into null and throws on a BigInt.
class ScriptValuesTest : public ScriptFixture {
protected:
    // The script value of `expression`, in a module context of its own,
    // converted to Json and written compactly.
    std::string toJson(const std::string& expression)
    {
        // Both helpers share this counter, so each call gets a module name, and with it a context,
        // of its own.
        const std::string name = "value" + std::to_string(++values);
        if (!run(name, "exports = (" + expression + ");"))
            return "<failed>";
        ServerScriptEnv::Scope scope(*env);
        v8::Context::Scope inModule(env->findModule(name)->context.Get(scope.isolate()));
        std::ostringstream out;
        env->jsonFromValue(env->findModule(name)->exports(scope.isolate())).write(out);
        return out.str();
    }

    // Runs `check` (a script function of one argument) on valueFromJson(json);
    // the function's result as JSON text.
    std::string fromJson(const ky::Json& json, const std::string& check)
    {
        const std::string name = "check" + std::to_string(++values);
        if (!run(name, "exports = " + check + ";"))
            return "<failed>";
        ServerScriptEnv::Scope scope(*env);
        v8::Isolate* isolate = scope.isolate();
        v8::Local<v8::Context> context = env->findModule(name)->context.Get(isolate);
        // Entered before valueFromJson so that new objects belong to this context. The __proto__
        // row compares a prototype with the module's own Object.prototype, and each context has a
        // different one.
        v8::Context::Scope inModule(context);
        v8::Local<v8::Value> arg = env->valueFromJson(json);
        v8::Local<v8::Value> result;
        v8::Local<v8::Function> fn = env->findModule(name)->exports(isolate).As<v8::Function>();
        // An empty argument means the conversion itself failed; it is reported like a throw from
        // the check function.
        if (arg.IsEmpty() || !fn->Call(context, context->Global(), 1, &arg).ToLocal(&result))
            return "<threw>";
        v8::Local<v8::String> text;
        if (!v8::JSON::Stringify(context, result).ToLocal(&text))
            return "<unstringifiable>";
        return scriptUtf8(isolate, text);
    }

    int values = 0;
};

TEST_F(ScriptValuesTest, ScriptValuesToJson)
{
    // The Object.create row shows which members count: own enumerable ones, then inherited
    // enumerable ones. The property hidden has no enumerable flag, which defaults to false, so it
    // is left out.
    const struct {
        const char* script;
        const char* json;
    } cases[] = {
        {"true", "true"},
        {"-2.5", "-2.5"},
        {"'caf\\u00e9'", "\"caf\\u00e9\""},  // the writer escapes what is not ASCII
        {"'before\\u0000after'", "\"before\""},                        // cut at the NUL
        {"[1, undefined, null, 'x']", "[1,null,null,\"x\"]"},           // holes keep their places
        {"(function () { var a = []; a.length = 5; a[2] = 7; return a; })()", "[null,null,7,null,null]"},
        {"({a: undefined, b: null, c: Symbol('s')})", "{}"},            // null members are absent
        {"({x: 1, nested: {y: [true]}})", "{\"x\":1,\"nested\":{\"y\":[true]}}"},
        {"Object.assign(function f() {}, {tag: 'fn'})", "{\"tag\":\"fn\"}"},  // a function is an object
        {"Object.create({inherited: 1}, {own: {value: 2, enumerable: true}, hidden: {value: 3}})",
         "{\"own\":2,\"inherited\":1}"},
        {"new Boolean(false)", "{}"},  // wrapper objects are objects
        {"undefined", "null"},
        {"10n", "null"},
        {"(function () { var o = {a: 1}; return [o, o]; })()", "[{\"a\":1},{\"a\":1}]"},  // twice, not a cycle
    };
    for (const auto& c : cases)
        EXPECT_EQ(toJson(c.script), c.json) << c.script;
    // Dropping or replacing a value is silent, and the object met twice in [o, o] is not reported
    // as a cycle.
    EXPECT_EQ(errorLines("jsonFromValue"), 0);
}

TEST_F(ScriptValuesTest, NonFiniteNumbersSurviveBothWays)
{
    ServerScriptEnv::Scope scope(*env);
    // Compared as numbers and not as written text, since JSON has no notation for NaN or infinity.
    for (double d : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        v8::Local<v8::Value> v = env->valueFromJson(ky::Json(d));
        ASSERT_TRUE(v->IsNumber());
        const double back = env->jsonFromValue(v).toNumber();
        EXPECT_TRUE(std::isnan(d) ? std::isnan(back) : back == d);
    }
}

TEST_F(ScriptValuesTest, CyclesAndDeepNestingConvertToNullWithOneErrorLine)
{
    // The cycle is met twice with different traces: as the member self it becomes null and so is
    // absent, while in the list the null keeps its place before the 1. Both together log a single
    // line.
    EXPECT_EQ(toJson("(function () { var o = {name: 'loop'}; o.self = o; o.list = [o, 1]; return o; })()"),
              "{\"name\":\"loop\",\"list\":[null,1]}");
    EXPECT_EQ(errorLines("jsonFromValue: the value contains itself"), 1);

    // errorLines counts everything captured so far, so each part starts from an empty log.
    log.lines.clear();
    // Only the start of the text is checked: the outer levels must survive the cut. The exact
    // depth is measured in the other direction, in the last test.
    const std::string deep = toJson("(function () { var v = 0; for (var i = 0; i < 100000; i++) v = [v]; return v; })()");
    EXPECT_EQ(deep.substr(0, 3), "[[[");
    EXPECT_EQ(errorLines("jsonFromValue: the value nests deeper than 256 levels"), 1);

    log.lines.clear();
    // 4294967295 is the greatest length a script array can have, and here no element is stored.
    // The whole array becomes null, so the member big is absent while its neighbour survives.
    EXPECT_EQ(toJson("(function () { var a = []; a.length = 4294967295; return {big: a, ok: 1}; })()"), "{\"ok\":1}");
    EXPECT_EQ(errorLines("jsonFromValue: an array is longer than"), 1);
}

TEST_F(ScriptValuesTest, AThrowingGetterLeavesItsExceptionForTheCaller)
{
    // Defining the getter does not call it, so the module runs normally; the throw comes when the
    // conversion reads b.
    ASSERT_TRUE(run("getter", "exports = {a: 1, get b() { throw new Error('getter'); }, c: 3};"));
    ServerScriptEnv::Scope scope(*env);
    v8::TryCatch tryCatch(scope.isolate());
    ky::Json out = env->jsonFromValue(env->findModule("getter")->exports(scope.isolate()));
    EXPECT_TRUE(tryCatch.HasCaught());
    // What was converted before the throw is kept in the partial result.
    EXPECT_EQ(out.get("a").toNumber(), 1);
    EXPECT_FALSE(out.has("c"));  // the conversion stopped at the throw
}

TEST_F(ScriptValuesTest, JsonToScriptValues)
{
    // Copies of a Json share one payload, so both elements of twice are the same object, and the
    // script side must see one identity for them, not two equal objects.
    ky::Json shared = ky::Json::parse(R"({"k": 1})");
    ky::Json twice = ky::Json::makeArray();
    twice.push_back(shared);
    twice.push_back(shared);
    ky::Json self = ky::Json::makeArray();
    self.push_back(ky::Json("head"));
    self.push_back(self);  // contains its own payload

    // Text is cut at a NUL in this direction too, so "ab\0cd" has length 2. A key named __proto__
    // becomes an ordinary member and leaves the object's real prototype alone.
    const struct {
        ky::Json json;
        const char* check;
        const char* result;
    } cases[] = {
        {ky::Json::parse(R"({"b": 2, "a": [1, "x", null, true]})"), "function (v) { return v; }",
         R"({"b":2,"a":[1,"x",null,true]})"},
        {twice, "function (v) { return v[0] === v[1]; }", "true"},
        {self, "function (v) { return [v[1] === v, v[1][1][0]]; }", R"([true,"head"])"},
        {ky::Json(std::string("ab\0cd", 5)), "function (v) { return v.length; }", "2"},
        {ky::Json::parse(R"({"__proto__": {"polluted": 1}})"),
         "function (v) { return [Object.getPrototypeOf(v) === Object.prototype, v.__proto__.polluted]; }",
         "[true,1]"},
        {ky::Json(), "function (v) { return v === null; }", "true"},
        {ky::Json(std::numeric_limits<double>::quiet_NaN()), "function (v) { return isNaN(v); }", "true"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fromJson(c.json, c.check), c.result) << c.check;
    // The row in cases shares this payload, so one write opens the loop for both. It must come
    // after the checks, which need the cycle intact.
    self.set(1, ky::Json());  // counted payloads: a value holding itself would never be freed
}

TEST_F(ScriptValuesTest, DeepJsonBuiltInCodeConvertsToNullPastTheBound)
{
    ky::Json deep = ky::Json(1);
    for (int i = 0; i < 1000; ++i) {
        ky::Json outer = ky::Json::makeArray();
        outer.push_back(deep);
        deep = outer;
    }
    // The function unwraps arrays and counts them until it meets something else: 256 levels are
    // kept, and the next one is null in place of the remaining 744 arrays and the 1 inside them.
    EXPECT_EQ(fromJson(deep, "function (v) { var n = 0; while (Array.isArray(v)) { v = v[0]; n++; } return [n, v]; }"),
              "[256,null]");
    EXPECT_EQ(errorLines("valueFromJson: the value nests deeper than 256 levels"), 1);
}

}  // namespace

// ScriptArray<T> through a test module that shows two arrays of records to
// scripts, as the sim and server modules do.
#include "ScriptTestSupport.h"
#include "server/script/ScriptArray.h"

namespace {

struct Thing {
    int32_t value = 0;
    ScriptArray<Thing>* array = nullptr;
    v8::Global<v8::Object> elementObject;
};

// A derived array: a native accessor "value" on every element, pushes of
// numbers only, each number becoming the record's value.
class ThingArray : public ScriptArray<Thing> {
public:
    ThingArray(v8::Isolate* isolate, bool readOnly) : ScriptArray(isolate, "Thing"), readOnly(readOnly)
    {
        elementTemplate()->SetAccessor(v8::String::NewFromUtf8Literal(isolate, "value"), getValue);
    }
    bool isReadOnly() override { return readOnly; }
    bool acceptPush(v8::Local<v8::Value> v) override { return v->IsNumber(); }
    void initPushed(Thing& record, v8::Local<v8::Value> v) override
    {
        record.value = int32_t(v.As<v8::Number>()->Value());
    }

    static void getValue(v8::Local<v8::String>, const v8::PropertyCallbackInfo<v8::Value>& info)
    {
        v8::Local<v8::Value> link = info.This()->GetInternalField(0);
        if (link->IsExternal())
            info.GetReturnValue().Set(static_cast<Thing*>(link.As<v8::External>()->Value())->value);
    }

    using ScriptArray::elements;

private:
    bool readOnly;
};

class ThingsModule : public ServerScriptEnv::Module {
public:
    ThingsModule() : Module(true) {}
    ~ThingsModule() override
    {
        exportsObject.Reset();
        things.reset();
        fixed.reset();
    }
    void init(ServerScriptEnv&, v8::Isolate* isolate, v8::Local<v8::Object> offered) override
    {
        this->isolate = isolate;
        exportsObject.Reset(isolate, offered);
    }
    void load(const ServerScriptEnv::ErrorHandler&) override
    {
        v8::Local<v8::Context> context = isolate->GetCurrentContext();
        things = std::make_unique<ThingArray>(isolate, false);
        fixed = std::make_unique<ThingArray>(isolate, true);
        v8::Local<v8::Object> exports = exportsObject.Get(isolate);
        exports->Set(context, v8::String::NewFromUtf8Literal(isolate, "things"), things->createObject()).Check();
        exports->Set(context, v8::String::NewFromUtf8Literal(isolate, "fixed"), fixed->createObject()).Check();
        fixed->resize(2);
    }
    v8::Local<v8::Value> exports(v8::Isolate* isolate) override { return exportsObject.Get(isolate); }

    v8::Isolate* isolate = nullptr;
    v8::Global<v8::Object> exportsObject;
    std::unique_ptr<ThingArray> things, fixed;
};

class ScriptArrayTest : public ScriptFixture {
protected:
    void SetUp() override
    {
        ScriptFixture::SetUp();
        auto m = std::make_unique<ThingsModule>();
        module = m.get();
        ASSERT_TRUE(env->installModule("things", std::move(m)));
    }
    ThingsModule* module = nullptr;
};

TEST_F(ScriptArrayTest, ReadsWritesAndLengths)
{
    // Each step runs in its own module; "t" is the same array object in all.
    const struct {
        const char* script;
        const char* result;
    } steps[] = {
        {"things.things.length", "0"},
        {"things.things.push(1, 'refused', 3)", "2"},
        {"[things.things[0].value, things.things[1].value]", "[1,3]"},
        {"things.things.push()", "2"},
        // Index n == length: no record, the value is stored on the array object.
        {"(function (t) { t[2] = 'plain'; return [t.length, t[2]]; })(things.things)", R"([2,"plain"])"},
        {"(function (t) { t.length = 5; return [t.length, t[4].value]; })(things.things)", "[5,0]"},
        {"(function (t) { var e = t[2]; return [t.indexOf(e), t.lastIndexOf(e), t.indexOf({}), t.indexOf(7)]; })"
         "(things.things)",
         "[2,2,-1,-1]"},
        // An element of one array is not an element of another.
        {"things.fixed.indexOf(things.things[0])", "-1"},
        // Assigning an object copies its properties; a later one without "a"
        // removes it, but never the native accessor.
        {"(function (t) { t[0] = {a: 1, b: 2}; t[0] = {b: 3}; var e = t[0];"
         " return [e.a === undefined, e.b, e.value, 'value' in e]; })(things.things)",
         "[true,3,1,true]"},
        // A read-only array ignores index and length writes.
        {"(function (f) { f.length = 0; f[0] = {a: 1}; return [f.length, f[0].a === undefined]; })(things.fixed)",
         "[2,true]"},
        // Length beyond the limit is refused and the array stays as it was.
        {"(function (t) { t.length = -1; return t.length; })(things.things)", "5"},
    };
    for (const auto& s : steps)
        EXPECT_EQ(eval(s.script), s.result) << s.script;
    EXPECT_EQ(errorLines("ScriptArray<struct Thing>::js_push {{ERROR}} failed to push object to array."), 1);
    EXPECT_EQ(errorLines("ScriptArray<struct Thing>: a length of 4294967295 is beyond the limit of 1048576"), 1);
}

TEST_F(ScriptArrayTest, TruncationUnlinksTheElementsScriptsStillHold)
{
    ASSERT_TRUE(run("holder", "things.things.push(10, 20); exports.kept = things.things[1];"));
    {
        ServerScriptEnv::Scope scope(*env);
        v8::Local<v8::Value> kept = v8::Local<v8::Object>::Cast(env->findModule("holder")->exports(scope.isolate()))
                                        ->Get(scope.context(), v8::String::NewFromUtf8Literal(scope.isolate(), "kept"))
                                        .ToLocalChecked();
        ASSERT_NE(module->things->elementFromObject(kept), nullptr);
        EXPECT_EQ(module->things->elementFromObject(kept)->value, 20);
    }
    EXPECT_EQ(eval("(function (t) { t.length = 0; return t.length; })(things.things)"), "0");
    EXPECT_EQ(eval("[require('holder').kept.value === undefined, typeof require('holder').kept]"), R"([true,"object"])");
    ServerScriptEnv::Scope scope(*env);
    v8::Local<v8::Value> kept = v8::Local<v8::Object>::Cast(env->findModule("holder")->exports(scope.isolate()))
                                    ->Get(scope.context(), v8::String::NewFromUtf8Literal(scope.isolate(), "kept"))
                                    .ToLocalChecked();
    EXPECT_EQ(module->things->elementFromObject(kept), nullptr);
}

TEST_F(ScriptArrayTest, ElementsMadeNativelyAndTheirRecords)
{
    {
        ServerScriptEnv::Scope scope(*env);
        ScriptArrayBase::ElementScope elements(*module->things);
        Thing* t = module->things->appendNew();
        ASSERT_NE(t, nullptr);
        t->value = 99;
        EXPECT_EQ(t->array, module->things.get());
    }
    EXPECT_EQ(eval("[things.things.length, things.things[0].value]"), "[1,99]");
    EXPECT_EQ(module->things->indexOf((*module->things)[0]), 0);
}

}  // namespace

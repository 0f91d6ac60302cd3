// Proves the unpacked V8 links and runs, so a broken set-up fails here rather
// than deep inside the scripting host.
#include <gtest/gtest.h>

#include <libplatform/libplatform.h>
#include <v8.h>

#include <memory>

#include "server/script/ServerScriptEnv.h"
#include "server/testing/ScriptTestHost.h"

TEST(V8Smoke, IsolateRunsScript)
{
    // The engine is process-wide and cannot start twice: the script host
    // starts it, and this test makes an isolate of its own beside the host's.
    ScriptTestHost host;
    ServerScriptEnv env(host);

    v8::Isolate::CreateParams params;
    params.array_buffer_allocator = v8::ArrayBuffer::Allocator::NewDefaultAllocator();
    v8::Isolate* isolate = v8::Isolate::New(params);
    {
        v8::Isolate::Scope isolateScope(isolate);
        v8::HandleScope handles(isolate);
        v8::Local<v8::Context> context = v8::Context::New(isolate);
        v8::Context::Scope contextScope(context);

        v8::Local<v8::String> source =
            v8::String::NewFromUtf8Literal(isolate, "[1, 2, 3].map(x => x * 7).join(',')");
        v8::Local<v8::Script> script;
        ASSERT_TRUE(v8::Script::Compile(context, source).ToLocal(&script));
        v8::Local<v8::Value> result;
        ASSERT_TRUE(script->Run(context).ToLocal(&result));
        v8::String::Utf8Value text(isolate, result);
        EXPECT_STREQ(*text, "7,14,21");
    }
    isolate->Dispose();
    delete params.array_buffer_allocator;
}

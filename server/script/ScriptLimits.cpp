#include "server/script/ScriptLimits.h"

#include <algorithm>

#include "server/script/ScriptValues.h"

ScriptWatchdog::ScriptWatchdog(v8::Isolate* isolate, double limitSeconds)
    : isolate(isolate),
      limit(std::chrono::nanoseconds(int64_t(std::max(limitSeconds, 0.0) * 1e9))),
      // A tenth of the limit, so a call is stopped within 110% of it, but
      // no busier than 200 times a second and no lazier than 4.
      poll(std::clamp(limit / 10, std::chrono::nanoseconds(5'000'000), std::chrono::nanoseconds(250'000'000)))
{
    if (limit.count() > 0)
        thread = std::thread([this] { run(); });
}

ScriptWatchdog::~ScriptWatchdog()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        ending = true;
    }
    wake.notify_all();
    if (thread.joinable())
        thread.join();
}

void ScriptWatchdog::enter()
{
    std::lock_guard<std::mutex> lock(mutex);
    inside = true;
    ++call;
    pauses = 0;
    started = Clock::now();
}

bool ScriptWatchdog::leave()
{
    std::lock_guard<std::mutex> lock(mutex);
    inside = false;
    return stoppedCall == call;
}

void ScriptWatchdog::pause()
{
    std::lock_guard<std::mutex> lock(mutex);
    if (pauses++ == 0)
        pausedAt = Clock::now();
}

void ScriptWatchdog::resume()
{
    std::lock_guard<std::mutex> lock(mutex);
    if (pauses > 0 && --pauses == 0)
        started += Clock::now() - pausedAt;
}

std::string ScriptWatchdog::stoppedAt()
{
    std::lock_guard<std::mutex> lock(mutex);
    return where;
}

void ScriptWatchdog::run()
{
    std::unique_lock<std::mutex> lock(mutex);
    while (!ending) {
        if (inside && pauses == 0 && interruptFor != call && Clock::now() - started >= limit) {
            interruptFor = call;
            // Runs on the script thread at its next check in script code
            // (a loop's back edge, a call); thread-safe to ask for here.
            isolate->RequestInterrupt(&ScriptWatchdog::interrupt, this);
        }
        wake.wait_for(lock, poll);
    }
}

void ScriptWatchdog::interrupt(v8::Isolate* isolate, void* data)
{
    auto* self = static_cast<ScriptWatchdog*>(data);
    {
        std::lock_guard<std::mutex> lock(self->mutex);
        // Asked for a call that has ended since: not this one's business.
        if (!self->inside || self->interruptFor != self->call)
            return;
        self->stoppedCall = self->call;
        self->where.clear();
        v8::HandleScope handles(isolate);
        v8::Local<v8::StackTrace> trace = v8::StackTrace::CurrentStackTrace(isolate, 1);
        if (!trace.IsEmpty() && trace->GetFrameCount() > 0) {
            v8::Local<v8::StackFrame> frame = trace->GetFrame(isolate, 0);
            v8::Local<v8::String> script = frame->GetScriptName();
            v8::Local<v8::String> function = frame->GetFunctionName();
            self->where = (script.IsEmpty() ? std::string("<unknown>") : scriptUtf8(isolate, script)) + ":" +
                          std::to_string(frame->GetLineNumber()) + ":" + std::to_string(frame->GetColumn());
            if (!function.IsEmpty() && function->Length() > 0)
                self->where += " in " + scriptUtf8(isolate, function);
        }
    }
    isolate->TerminateExecution();
}

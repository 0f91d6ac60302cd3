// Text between script values and the server's own strings. Every conversion
// checks V8's Maybe results: a value a script controls never aborts the
// server.
//
// Threads: main thread, inside an entered environment (ServerScriptEnv::Scope).
#pragma once

#include <v8.h>

#include <string>
#include <string_view>

// The whole string as UTF-8 (embedded NULs kept; lone surrogates replaced).
std::string scriptUtf8(v8::Isolate* isolate, v8::Local<v8::String> text);

// A script value's string form as UTF-8, for logging and names. Never throws
// into the script: a symbol gives "Symbol(<description>)", a value whose
// conversion throws (a toString that throws) gives the empty string.
std::string scriptString(v8::Isolate* isolate, v8::Local<v8::Value> value);

// A script string of these UTF-8 bytes, all of them; false when the engine
// refuses it (longer than its string limit).
bool makeScriptString(v8::Isolate* isolate, std::string_view utf8, v8::Local<v8::String>& out);

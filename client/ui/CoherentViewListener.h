// What the kit's views tell the client, logged and acted on: view errors
// (fatal ones become a crash report and a fatal-error box), the pages'
// console lines, script alerts (never shown), and the kit's own log lines.
//
// Page text reaches the log with its control characters escaped, so a page
// cannot forge or split log lines.
//
// Threads: the main thread (the kit calls listeners from its update).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "client/ui/kit/UIKit.h"
#include "ky/StringRange.h"

namespace vorl {
struct FatalError;
}

namespace client {

// The base of every view listener of the client.
class CoherentViewListener : public Coherent::UI::ViewListener {
public:
    using FatalErrorHandler = std::function<void(const vorl::FatalError&)>;

    // `name` prefixes every line ("main", "IconAtlas").
    explicit CoherentViewListener(std::string name) : name(std::move(name)) {}
    ~CoherentViewListener() override { fatalErrorHandler = nullptr; }

    // "[ViewError/name] Kind: message" at ERROR; kinds 1 and 2 raise "mint",
    // 10 "cilantro", after a crash report.
    void onViewError(const Coherent::UI::ViewError& error) override;
    // "[JS/name] source:line: message", at INFO, WARN or ERROR by level.
    void onConsoleMessage(int32_t level, const std::u16string& message, const std::u16string& source,
                          int32_t line) override;
    // One ERROR line; the alert is not shown.
    void onScriptAlert(const std::u16string& message, const std::u16string& url) override;

    const std::string& getName() const { return name; }
    void setName(std::string newName) { name = std::move(newName); }

    // Set when the view is made (normally the platform's fatal-error box,
    // which ends the program); empty: fatal errors are only logged.
    FatalErrorHandler fatalErrorHandler;

private:
    std::string name;
};

// The name of a view error kind ("InvalidPath"); "UnknownError" outside 0-11.
const char* viewErrorKindName(int32_t kind);

// The kit's own lines: "[COUI] " and the text less its last character (the
// kit counts its terminator), at INFO whatever the kit's severity.
class CoherentLogHandler : public Coherent::Logging::ILogHandler {
public:
    void writeLog(Coherent::Logging::Severity severity, const char* message, size_t length) override;
    void assertFailed(const char*, int32_t, const char*) override {}
};

// "TRACE" 0 ... "ERROR" 5 after upper-casing; throws std::runtime_error
// "Unknown coherent log severity level" for anything else (the validator of
// --coherent-log-level, which the client's option table registers).
Coherent::Logging::Severity parseCoherentLogSeverity(ky::StringRange text);

// Control characters as escapes (\n, \r, \t, \xNN), other bytes as they are.
std::string escapeControlCharacters(ky::StringRange text);

}  // namespace client

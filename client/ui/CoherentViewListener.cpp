/*
 * Turns the kit's callbacks into log lines tagged with the listener's name. Page text passes
 * through pageText(), which converts it to UTF-8 and then escapes control characters, while error
 * messages and the kit's own lines are escaped directly. Three kinds of view error go further, to
 * a crash report and then to fatalErrorHandler when one is set.
 */
#include "client/ui/CoherentViewListener.h"

#include <cctype>
#include <stdexcept>

#include "client/game/ClientOptions.h"
#include "client/ui/UIFatalErrors.h"
#include "ky/Log.h"
#include "ky/Utf.h"

namespace client {

namespace {

std::string pageText(const std::u16string& text)
{
    std::string utf8;
    try {
        utf8 = ky::utf16ToUtf8(text);
    } catch (const std::exception&) {
        // A lone surrogate: each unit as its own escape instead.
        for (char16_t c : text)
            utf8 += c < 0x80 ? std::string(1, char(c)) : "\\u" + std::to_string(int(c));
    }
    return escapeControlCharacters(utf8);
}

}  // namespace

const char* viewErrorKindName(int32_t kind)
{
    // The position is the kind's number, so kind 4 gives "InvalidPath"; the order must match the
    // kit's numbering.
    static const char* const kNames[12] = {"Success",       "FailedCreation",       "FailedRenderingCreation",
                                           "ClickThroughFailed", "InvalidPath",     "ChildCompositionFailed",
                                           "InvalidCall",   "FrameAlreadyInFlight", "FrameNotReady",
                                           "FrameNotRequeted", "AbnormalTermination", "QueryNotReady"};
    return kind >= 0 && kind < 12 ? kNames[kind] : "UnknownError";
}

std::string escapeControlCharacters(ky::StringRange text)
{
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (const char* p = text.begin(); p != text.end(); ++p) {
        // Unsigned, because a signed char would make UTF-8 bytes from 0x80 up negative, and they
        // would pass the c < 0x20 test and be escaped.
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\t')
            out += "\\t";
        else if (c < 0x20 || c == 0x7f) {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else
            out += char(c);
    }
    return out;
}

void CoherentViewListener::onViewError(const Coherent::UI::ViewError& error)
{
    const std::string line = "[ViewError/" + name + "] " + viewErrorKindName(error.kind) + ": " +
                             escapeControlCharacters(error.message);
    KY_LOG(Error) << line;
    const vorl::FatalError* fatal = nullptr;
    if (error.kind == Coherent::UI::FailedCreation || error.kind == Coherent::UI::FailedRenderingCreation)
        fatal = &uierrors::viewCreationFailed();
    else if (error.kind == Coherent::UI::AbnormalTermination)
        fatal = &uierrors::viewFailed();
    if (!fatal)
        return;
    // Written before the handler runs, because the handler normally ends the program and nothing
    // after it could be relied on.
    uierrors::writeCrashReport(line);
    if (fatalErrorHandler)
        fatalErrorHandler(*fatal);
    else
        KY_LOG(Error) << "[ViewError/" << name << "] No fatal error handler, letting error slide.";
}

void CoherentViewListener::onConsoleMessage(int32_t level, const std::u16string& message,
                                            const std::u16string& source, int32_t line)
{
    // The value for unknown levels: level 7 logs the complaint below and then the message itself
    // as a warning.
    int32_t logLevel = ky::LOG_Warn;
    switch (level) {
    case 0:
    case 1:
        logLevel = ky::LOG_Info;
        break;
    case 2:
        logLevel = ky::LOG_Warn;
        break;
    case 3:
        logLevel = ky::LOG_Error;
        break;
    default:
        KY_LOG(Warn) << "[JS/" << name << "] Unable to look up log-level matching message level " << level;
        break;
    }
    ky::LogPrinter(logLevel).stream() << "[JS/" << name << "] " << pageText(source) << ":" << line << ": "
                                      << pageText(message);
}

void CoherentViewListener::onScriptAlert(const std::u16string& message, const std::u16string& url)
{
    KY_LOG(Error) << "[JS/" << name << "] Got an alert(), which we don't support. URL: " << pageText(url)
                  << ", message: " << pageText(message);
}

void CoherentLogHandler::writeLog(Coherent::Logging::Severity, const char* message, size_t length)
{
    // A length of 6 for "hello" and its terminator leaves 5. Zero is tested first, since 0 - 1
    // would wrap to a huge size.
    const size_t n = length > 0 ? length - 1 : 0;
    KY_LOG(Info) << "[COUI] " << escapeControlCharacters(ky::StringRange(message, message + n));
}

Coherent::Logging::Severity parseCoherentLogSeverity(ky::StringRange text)
{
    // The option's validator uses the same table.
    return Coherent::Logging::Severity(clientoptions::coherentLogSeverity(text));
}

}  // namespace client

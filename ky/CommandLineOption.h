// ky::CommandLineOption: one static record per command-line option, wherever in
// the program it is defined. Each record links itself into one process-wide list
// when it is constructed; ky::parseCommandLine fills the records from the
// program's arguments, and ky::printUsage lists them. A record holds the text of
// its value; its owner converts it.
//
//   static ky::CommandLineOption portOption("-p", "--port", ky::OptionKind::Integer,
//                                           "Listen on port [1-65535]", validatePort);
//
// Keeping a record linked: a record in a static library is linked into a program
// only when its object file is, and the linker takes an object file from a static
// library only when something else refers to a symbol in it. Define each record in
// the translation unit of the code that reads it (which is referenced), never in a
// file of its own.
//
// Threads: records are registered during static initialisation and parsed once on
// the main thread before other threads start; afterwards they are only read.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "ky/StringRange.h"

namespace ky {

enum class OptionKind : uint32_t {
    Flag = 0,         // takes no value
    Integer = 1,      // value read with the atoi rules; see readInt
    Real = 2,         // value read with the atof rules; see readReal
    Text = 3,
    PassThrough = 4,  // registered at all: unknown options are skipped, not refused
};

class CommandLineOption {
public:
    using HelpText = std::function<std::string()>;
    using Validator = std::function<bool(StringRange value)>;

    // Links the record at the tail of the option list. A short or long name that a
    // registered record already has throws std::runtime_error
    // "Duplicate command line argument registered. Short=%s, Long=%s".
    // An empty help text keeps the option out of the usage text.
    CommandLineOption(StringRange shortName, StringRange longName, OptionKind kind, HelpText help,
                      Validator validator = {}, bool hidden = false);
    CommandLineOption(StringRange shortName, StringRange longName, OptionKind kind, const char* help,
                      Validator validator = {}, bool hidden = false);
    // Unlinks the record, so a record with a shorter life than the program (a
    // test's) leaves the list sound.
    ~CommandLineOption();
    CommandLineOption(const CommandLineOption&) = delete;
    CommandLineOption& operator=(const CommandLineOption&) = delete;

    // The first record in list order with this short or long name and this kind.
    static CommandLineOption* find(StringRange name, OptionKind kind);

    // Real option `name`: false when there is no such record, it is not set, or its
    // number lies outside the range of a float; otherwise the atof value of the text
    // (0 for a text without a leading number).
    static bool readReal(StringRange name, float& out);
    // Integer option `name`: false when there is no such record, it is not set, or its
    // number does not fit 32 bits; otherwise the atoi value of the text (leading
    // blanks and a sign allowed, stops at the first non-digit, 0 without digits).
    static bool readInt(StringRange name, int32_t& out);

    // The same conversions on this record's value, whatever its kind.
    bool realValue(float& out) const;
    bool intValue(int32_t& out) const;
    std::string valueString() const { return value.toString(); }
    std::string helpText() const;

    // Sets the value as if the command line had given it: the record becomes set
    // and its validator, if any, judges the value. `v` must outlive the record's use.
    bool setValue(StringRange v);

    const bool hidden;
    const StringRange shortName;  // "-p"; empty for most options
    const StringRange longName;   // "--port"; empty only for a nameless pass-through
    const OptionKind kind;
    HelpText help;
    Validator validator;
    StringRange value;  // points into the argument text, which outlives the engine
    CommandLineOption* next = nullptr;
    bool isSet = false;

private:
    void link();
};

// Parses argv[1 ..] into the records; messages go to `err`, one per line, and the
// first error ends parsing. True when every argument was consumed without error.
// Every record is cleared first, so a second parse starts from nothing.
bool parseCommandLine(int argc, const char* const* argv, std::ostream& err);

// "usage: <program> [options]", then one line per listed option.
void printUsage(std::ostream& out);

// Every argument of the last parse, argv[0] included.
const std::vector<StringRange>& commandLineArguments();
// The arguments of the last parse that were neither options nor option values.
const std::vector<StringRange>& positionalArguments();

}  // namespace ky

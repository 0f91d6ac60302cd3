#include "ky/CommandLineOption.h"

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <ostream>
#include <stdexcept>

namespace ky {
namespace {

// Created on first use, which may be any record's static initialiser in any
// translation unit, and never destroyed: records in other files may still unlink
// themselves from it while the program's statics are torn down.
struct OptionState {
    CommandLineOption* head = nullptr;
    std::vector<StringRange> arguments;
    std::vector<StringRange> positional;
};

OptionState& state() {
    static OptionState* s = new OptionState;
    return *s;
}

bool startsWith(StringRange text, StringRange prefix) {
    return text.size() >= prefix.size() && StringRange(text.begin(), prefix.size()) == prefix;
}

StringRange after(StringRange text, size_t skip) { return StringRange(text.begin() + skip, text.end()); }

void writePadded(std::ostream& out, StringRange text, size_t width) {
    out << text;
    for (size_t n = text.size(); n < width; ++n)
        out << ' ';
}

// atoi's reading (leading blanks, an optional sign, then digits up to the first
// other byte; no digits reads as 0), but a number beyond 32 bits is refused
// instead of being left to atoi's undefined overflow.
bool readIntText(StringRange text, int32_t& out) {
    const char* p = text.begin();
    const char* end = text.end();
    while (p != end && (*p == ' ' || (*p >= '\t' && *p <= '\r')))
        ++p;
    bool negative = false;
    if (p != end && (*p == '+' || *p == '-'))
        negative = *p++ == '-';
    int64_t magnitude = 0;
    for (; p != end && *p >= '0' && *p <= '9'; ++p) {
        magnitude = magnitude * 10 + (*p - '0');
        if (magnitude > int64_t(INT32_MAX) + 1)
            return false;
    }
    const int64_t v = negative ? -magnitude : magnitude;
    if (v > INT32_MAX)
        return false;
    out = static_cast<int32_t>(v);
    return true;
}

// atof's reading, refused when the number does not fit a float: converting such a
// double to float is undefined, and a huge delay or scale is never what was meant.
bool readRealText(StringRange text, float& out) {
    const std::string s = text.toString();  // strtod needs the terminating zero
    errno = 0;
    const double d = std::strtod(s.c_str(), nullptr);
    if (errno == ERANGE && std::isinf(d))
        return false;
    if (std::isfinite(d) && std::fabs(d) > FLT_MAX)
        return false;
    out = static_cast<float>(d);
    return true;
}

// Read by the crash test facility. Defined here so that they are in every program
// that parses its command line.
CommandLineOption crashOption(
    "", "--crash", OptionKind::Text,
    "Crash test: [abort|assert|break|null_ptr_read|null_ptr_write|terminate|throw_char*|throw_runtime_error]");
CommandLineOption crashDelayOption(
    "", "--crash-delay", OptionKind::Real,
    "Set a delay in seconds and crash on a background thread --crash must be set.");

}  // namespace

CommandLineOption::CommandLineOption(StringRange shortName, StringRange longName, OptionKind kind,
                                     HelpText help, Validator validator, bool hidden)
    : hidden(hidden), shortName(shortName), longName(longName), kind(kind), help(std::move(help)),
      validator(std::move(validator)) {
    link();
}

CommandLineOption::CommandLineOption(StringRange shortName, StringRange longName, OptionKind kind,
                                     const char* help, Validator validator, bool hidden)
    : CommandLineOption(shortName, longName, kind, HelpText([text = std::string(help ? help : "")] { return text; }),
                        std::move(validator), hidden) {}

void CommandLineOption::link() {
    OptionState& s = state();
    CommandLineOption** tail = &s.head;
    for (; *tail; tail = &(*tail)->next) {
        const CommandLineOption& o = **tail;
        if ((!shortName.empty() && shortName == o.shortName) || (!longName.empty() && longName == o.longName))
            throw std::runtime_error("Duplicate command line argument registered. Short=" + shortName.toString() +
                                     ", Long=" + longName.toString());
    }
    value = StringRange();
    next = nullptr;
    *tail = this;
}

CommandLineOption::~CommandLineOption() {
    for (CommandLineOption** p = &state().head; *p; p = &(*p)->next) {
        if (*p == this) {
            *p = next;
            break;
        }
    }
}

CommandLineOption* CommandLineOption::find(StringRange name, OptionKind kind) {
    for (CommandLineOption* o = state().head; o; o = o->next)
        if (o->kind == kind && (o->shortName == name || o->longName == name))
            return o;
    return nullptr;
}

bool CommandLineOption::readReal(StringRange name, float& out) {
    const CommandLineOption* o = find(name, OptionKind::Real);
    return o && o->isSet && o->realValue(out);
}

bool CommandLineOption::readInt(StringRange name, int32_t& out) {
    const CommandLineOption* o = find(name, OptionKind::Integer);
    return o && o->isSet && o->intValue(out);
}

bool CommandLineOption::realValue(float& out) const { return readRealText(value, out); }

bool CommandLineOption::intValue(int32_t& out) const { return readIntText(value, out); }

std::string CommandLineOption::helpText() const { return help ? help() : std::string(); }

bool CommandLineOption::setValue(StringRange v) {
    isSet = true;
    value = v;
    return !validator || validator(v);
}

bool parseCommandLine(int argc, const char* const* argv, std::ostream& err) {
    OptionState& s = state();
    s.arguments.clear();
    s.positional.clear();
    for (int i = 0; i < argc; ++i)
        s.arguments.push_back(argv[i] ? StringRange(argv[i]) : StringRange());
    for (CommandLineOption* o = s.head; o; o = o->next) {
        o->isSet = false;
        o->value = StringRange();
    }

    for (size_t i = 1; i < s.arguments.size(); ++i) {
        const StringRange arg = s.arguments[i];
        if (arg.empty() || arg[0] != '-') {
            s.positional.push_back(arg);
            continue;
        }

        CommandLineOption* match = nullptr;
        bool valueFollows = false;  // the argument is the whole name: the value is the next one
        StringRange value;
        bool skippable = false;
        for (CommandLineOption* o = s.head; o && !match; o = o->next) {
            if (!o->shortName.empty() && startsWith(arg, o->shortName)) {
                // Nothing is stripped: "-p20545" gives "20545", "-p=1" gives "=1".
                match = o;
                valueFollows = arg.size() == o->shortName.size();
                value = after(arg, o->shortName.size());
                break;
            }
            const bool hasLongPrefix = !o->longName.empty() && startsWith(arg, o->longName);
            if (hasLongPrefix && arg.size() == o->longName.size()) {
                match = o;
                valueFollows = true;
                break;
            }
            if (hasLongPrefix && arg[o->longName.size()] == '=') {
                match = o;
                value = after(arg, o->longName.size() + 1);
                break;
            }
            // "--crash-delay" never matches "--crash". A pass-through record lets
            // unknown options by, but not a longer spelling of its own name.
            if (o->kind == OptionKind::PassThrough && !hasLongPrefix)
                skippable = true;
        }

        if (!match) {
            if (skippable)
                continue;
            err << "Unknown command line option " << arg << '\n';
            return false;
        }
        if (valueFollows) {
            if (match->kind == OptionKind::Flag) {
                value = StringRange();
            } else if (i + 1 < s.arguments.size()) {
                value = s.arguments[++i];  // taken whatever it looks like, "-5" included
            } else {
                err << "Missing value for " << arg << " option\n" << match->helpText() << '\n';
                return false;
            }
        }
        match->isSet = true;
        match->value = value;
        if (match->validator && !match->validator(value)) {
            if (value.empty())
                err << "Invalid flag set: " << arg;
            else
                err << value << " is not valid for option " << arg;
            err << '\n' << match->helpText() << '\n';
            return false;
        }
    }
    return true;
}

void printUsage(std::ostream& out) {
    const OptionState& s = state();
    out << "usage: " << (s.arguments.empty() ? StringRange() : s.arguments[0]) << " [options]\n";
    for (const CommandLineOption* o = s.head; o; o = o->next) {
        if (o->hidden)
            continue;
        const std::string help = o->helpText();
        if (help.empty())
            continue;
        writePadded(out, o->shortName, 4);
        out << " | ";
        writePadded(out, o->longName, 24);
        out << " : " << help << '\n';
    }
}

const std::vector<StringRange>& commandLineArguments() { return state().arguments; }

const std::vector<StringRange>& positionalArguments() { return state().positional; }

}  // namespace ky

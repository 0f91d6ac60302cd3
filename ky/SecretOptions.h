// Command-line options whose values are secrets, and the masking every log or
// display of a command line goes through. One list, so that the launcher's log
// of a child's command line and a program's log of its own options hide the
// same values.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ky {

// What stands in a shown command line instead of a secret value.
inline constexpr std::string_view kMaskedValue = "********";

// True for an option whose value must never be logged or shown: the online
// service's server key, a custom server's password and a login ticket. The
// name is the option as written, with its leading dashes ("--trelnet-secret").
bool isSecretOption(std::string_view name);

// The arguments with every secret value replaced by kMaskedValue: the argument
// after a secret option ("--trelnet-secret", "KEY") and the value of the
// joined form ("--trelnet-secret=KEY"). Everything else is kept as it is.
std::vector<std::string> maskSecretArguments(const std::vector<std::string>& arguments);

// Overwrites every secret value in the process's own argument strings with
// '*', byte for byte, so the process list (what other users of the machine
// see) no longer shows it. Copy the arguments first: this changes argv.
void scrubSecretArguments(int argc, char** argv);

}  // namespace ky

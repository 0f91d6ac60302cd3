/*
 * Matches option names exactly against one table and hides their values in two ways: a masked copy
 * for display, and an overwrite of argv in place. Both walk the arguments in order, carrying one
 * flag from an option to its value.
 */
#include "ky/SecretOptions.h"

#include <array>

namespace ky {

namespace {

constexpr std::array<std::string_view, 3> kSecretOptions = {
    "--trelnet-secret",
    "--server-password",
    "--ticket",
};

}  // namespace

bool isSecretOption(std::string_view name)
{
    for (std::string_view secret : kSecretOptions)
        if (name == secret)
            return true;
    return false;
}

std::vector<std::string> maskSecretArguments(const std::vector<std::string>& arguments)
{
    std::vector<std::string> shown;
    shown.reserve(arguments.size());
    bool valueNext = false;
    for (const std::string& arg : arguments) {
        // Masked without being examined, so a value that looks like a secret option does not mask
        // the argument after it.
        if (valueNext) {
            shown.emplace_back(kMaskedValue);
            valueNext = false;
            continue;
        }
        std::string_view view(arg);
        const size_t equals = view.find('=');
        // For "--ticket=abc" the '=' is at 8, so the first 9 characters stay and "abc" is
        // replaced.
        if (equals != std::string_view::npos && view.starts_with("--") && isSecretOption(view.substr(0, equals))) {
            shown.push_back(arg.substr(0, equals + 1) + std::string(kMaskedValue));
            continue;
        }
        valueNext = isSecretOption(view);
        shown.push_back(arg);
    }
    return shown;
}

void scrubSecretArguments(int argc, char** argv)
{
    bool valueNext = false;
    // Starts past argv[0], the program name.
    for (int i = 1; i < argc && argv[i]; ++i) {
        char* arg = argv[i];
        std::string_view view(arg);
        char* secret = nullptr;
        if (valueNext) {
            secret = arg;
        } else if (const size_t equals = view.find('=');
                   equals != std::string_view::npos && view.starts_with("--") &&
                   isSecretOption(view.substr(0, equals))) {
            secret = arg + equals + 1;
        }
        valueNext = !valueNext && secret == nullptr && isSecretOption(view);
        // Stops at the terminator, so the string keeps its length.
        for (; secret && *secret; ++secret)
            *secret = '*';
    }
}

}  // namespace ky

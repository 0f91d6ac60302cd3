#include "ky/SubprocessLauncher.h"

#include "ky/Subprocess.h"

namespace ky {

Subprocess::~Subprocess() = default;
SubprocessLauncher::~SubprocessLauncher() = default;

std::string formatCommandLine(const std::vector<std::string>& arguments) {
    std::string line;
    for (const std::string& arg : arguments) {
        if (!line.empty())
            line += ' ';
        const bool quoted = arg.empty() || arg.find_first_of(" \t") != std::string::npos;
        if (quoted)
            line += '"';
        std::size_t backslashes = 0;
        for (char c : arg) {
            if (c == '\\') {
                ++backslashes;
            } else if (c == '"') {
                line.append(backslashes * 2 + 1, '\\');
                line += c;
                backslashes = 0;
            } else {
                line.append(backslashes, '\\');
                line += c;
                backslashes = 0;
            }
        }
        line.append(quoted ? backslashes * 2 : backslashes, '\\');
        if (quoted)
            line += '"';
    }
    return line;
}

}  // namespace ky

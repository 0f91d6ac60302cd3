// A log sink for tests: collects every line logged while it lives.
#pragma once

#include <string>
#include <vector>

#include "ky/LogSink.h"

namespace vorl::test {

class LogCapture : public ky::LogSink {
public:
    ~LogCapture() override { detach(); }
    void write(const std::string& line) override { lines.push_back(line); }
    bool contains(const std::string& text) const
    {
        for (const std::string& l : lines)
            if (l.find(text) != std::string::npos)
                return true;
        return false;
    }
    std::vector<std::string> lines;
};

}  // namespace vorl::test

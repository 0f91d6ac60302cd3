// Collects the log lines written while it lives, for tests of logged misuse.
#pragma once
#include "ky/LogSink.h"

#include <string>
#include <vector>

class JsonLogCapture : public ky::LogSink {
public:
    ~JsonLogCapture() override { detach(); }
    void write(const std::string& line) override
    {
        // Lines may carry the time stamp and label; keep the text after the label.
        std::string text = line.substr(0, line.size() - (line.ends_with('\n') ? 1 : 0));
        size_t label = text.find(" ERROR ");
        if (label != std::string::npos)
            text = text.substr(label + 7);
        captured.push_back(text);
    }
    std::vector<std::string> lines() const { return captured; }

private:
    std::vector<std::string> captured;
};

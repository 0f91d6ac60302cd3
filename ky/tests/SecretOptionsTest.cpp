#include "ky/SecretOptions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(SecretOptions, MaskOnlyTheValuesOfSecretOptions)
{
    using Args = std::vector<std::string>;
    struct Case {
        Args in, shown;
    };
    const Case cases[] = {
        {{"server", "--trelnet-secret", "k3y", "--port=20545"}, {"server", "--trelnet-secret", "********", "--port=20545"}},
        {{"server", "--trelnet-secret=k3y"}, {"server", "--trelnet-secret=********"}},
        {{"server", "--server-password", "hunter2", "--ticket", "T"},
         {"server", "--server-password", "********", "--ticket", "********"}},
        {{"server", "--server-password="}, {"server", "--server-password=********"}},
        // A secret option last on the line has no value to hide.
        {{"server", "--trelnet-secret"}, {"server", "--trelnet-secret"}},
        // The value that follows is hidden even when it looks like an option.
        {{"--trelnet-secret", "--headless", "--headless"}, {"--trelnet-secret", "********", "--headless"}},
        // Names are matched whole: neighbours and values are left alone.
        {{"--trelnet-secrets", "a", "--trelnet-url", "https://x/", "--lobby-id", "--trelnet-secret"},
         {"--trelnet-secrets", "a", "--trelnet-url", "https://x/", "--lobby-id", "--trelnet-secret"}},
        {{"-trelnet-secret=k"}, {"-trelnet-secret=k"}},
        {{}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ky::maskSecretArguments(c.in), c.shown);
}

// The process's own argument strings, overwritten in place: what the process
// list shows afterwards.
TEST(SecretOptions, ScrubOverwritesSecretValuesInPlace)
{
    using Args = std::vector<std::string>;
    struct Case {
        Args in, after;
    };
    const Case cases[] = {
        {{"server", "--trelnet-secret", "k3y", "--port=20545"}, {"server", "--trelnet-secret", "***", "--port=20545"}},
        {{"server", "--trelnet-secret=k3y", "--server-password=pw"},
         {"server", "--trelnet-secret=***", "--server-password=**"}},
        {{"server", "--server-password", "--headless", "--headless"},
         {"server", "--server-password", "**********", "--headless"}},
        {{"server", "--trelnet-secret"}, {"server", "--trelnet-secret"}},
        {{"server", "--trelnet-secrets", "a", "--lobby-id", "x"}, {"server", "--trelnet-secrets", "a", "--lobby-id", "x"}},
    };
    for (const Case& c : cases) {
        Args storage = c.in;
        std::vector<char*> argv;
        for (std::string& a : storage)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        ky::scrubSecretArguments(int(storage.size()), argv.data());
        Args after;
        for (size_t i = 0; i < storage.size(); ++i)
            after.emplace_back(argv[i]);
        EXPECT_EQ(after, c.after);
    }
}

}  // namespace

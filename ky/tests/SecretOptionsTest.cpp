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

}  // namespace

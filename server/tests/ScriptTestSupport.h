// The script tests' fixture: a real environment on a ScriptTestHost with the
// base modules installed, a log capture, and a way to evaluate an expression
// in a module context of its own.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "server/script/ConsoleModule.h"
#include "server/script/EnvModule.h"
#include "server/script/FileModule.h"
#include "server/script/ScriptValues.h"
#include "server/script/ServerScriptEnv.h"
#include "server/script/V8Module.h"
#include "server/testing/ScriptTestHost.h"
#include "vorl/tests/LogCapture.h"

class ScriptFixture : public ::testing::Test {
protected:
    void SetUp() override { start(); }
    void TearDown() override { env.reset(); }

    // The modules the server installs before its own, in its order.
    void start(std::vector<std::string> arguments = {"server"})
    {
        env = std::make_unique<ServerScriptEnv>(host);
        ASSERT_TRUE(env->installModule("console", std::make_unique<ConsoleModule>()));
        ASSERT_TRUE(env->installModule("env", std::make_unique<EnvModule>(arguments)));
        ASSERT_TRUE(env->installModule("v8", std::make_unique<V8Module>()));
        ASSERT_TRUE(env->installModule("file", std::make_unique<FileModule>(host)));
    }

    bool run(const std::string& name, const std::string& source)
    {
        host.writeScript(name, source);
        return env->runScript(name);
    }

    // The JSON text of the expression's value, evaluated in a fresh module;
    // "<failed>" when the module threw.
    std::string eval(const std::string& expression)
    {
        const std::string name = "eval" + std::to_string(++evals);
        if (!run(name, "exports = JSON.stringify(" + expression + ");"))
            return "<failed>";
        ServerScriptEnv::Scope scope(*env);
        return scriptString(scope.isolate(), env->findModule(name)->exports(scope.isolate()));
    }

    int errorLines(const std::string& text) const
    {
        int n = 0;
        for (const std::string& line : log.lines)
            if (line.find(" ERROR ") != std::string::npos && line.find(text) != std::string::npos)
                ++n;
        return n;
    }

    ScriptTestHost host;
    vorl::test::LogCapture log;
    std::unique_ptr<ServerScriptEnv> env;
    int evals = 0;
};

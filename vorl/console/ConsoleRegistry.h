// vorl::ConsoleRegistry: the process-wide console commands and console variables,
// by name. A console line arrives as a command name and its arguments (without the
// name); runCommand looks the command up and runs it. The registry provides the
// built-in command "set <varname> <value>".
//
// Threads: no lock of its own. Owners register and unregister during set-up and
// tear-down; commands run, and variables are set, on the thread that dispatches
// them. An owner must not go away while its variables can be set.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace vorl {

class ConsoleVarBase;

class ConsoleRegistry {
public:
    // True when the command handled its arguments.
    using Command = std::function<bool(const std::vector<std::string>& args)>;

    // Created, with "set" registered, on the first call from any thread. Never
    // destroyed, so owners that unregister from static destructors find it intact.
    static ConsoleRegistry& instance();

    // Adds the command, or replaces the callable of one with the same name.
    void registerCommand(const std::string& name, Command command);
    // The number of commands removed: 0 or 1.
    size_t unregisterCommand(const std::string& name);

    // Stores the variable under its name, replacing any earlier one there.
    void addVariable(ConsoleVarBase* var);
    // Removes the entry under the variable's name when it is still this variable, so
    // an owner whose variable was replaced leaves its successor alone.
    void removeVariable(ConsoleVarBase* var);
    ConsoleVarBase* findVariable(const std::string& name) const;

    // The registered command names, in name order.
    std::vector<std::string> commandNames() const;

    // Runs the named command. An unknown name logs "console handler <name> not
    // found"; a command that returns false logs "unhandled command <first argument>"
    // ("<null>" when there is none). Both return false.
    bool runCommand(const std::string& name, const std::vector<std::string>& args);

    // The built-in "set": assigns variable args[0] from args[1], ignoring further
    // arguments. Errors are logged; it always returns true, so it is never reported
    // as unhandled.
    static bool setCommand(const std::vector<std::string>& args);

private:
    ConsoleRegistry();

    std::map<std::string, Command> commands;
    std::map<std::string, ConsoleVarBase*> variables;  // not owned
};

}  // namespace vorl

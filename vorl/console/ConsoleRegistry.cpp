/*
 * Keeps two separate name tables, one of callables and one of borrowed variable pointers, so a
 * command and a variable may share a name. runCommand reads the first; the built-in "set" is an
 * entry there and reaches the second through findVariable, then leaves parsing the text to the
 * variable's own set.
 */
#include "vorl/console/ConsoleRegistry.h"

#include "ky/Log.h"
#include "vorl/console/ConsoleVar.h"

namespace vorl {

// setCommand is static and calls instance() itself, but only when run, so storing it here does not
// re-enter the construction of the singleton.
ConsoleRegistry::ConsoleRegistry() { commands["set"] = &ConsoleRegistry::setCommand; }

ConsoleRegistry& ConsoleRegistry::instance() {
    static ConsoleRegistry* registry = new ConsoleRegistry;
    return *registry;
}

void ConsoleRegistry::registerCommand(const std::string& name, Command command) {
    commands[name] = std::move(command);
}

std::vector<std::string> ConsoleRegistry::commandNames() const {
    std::vector<std::string> names;
    for (const auto& [name, command] : commands)
        names.push_back(name);
    return names;
}

size_t ConsoleRegistry::unregisterCommand(const std::string& name) { return commands.erase(name); }

void ConsoleRegistry::addVariable(ConsoleVarBase* var) { variables[var->name()] = var; }

void ConsoleRegistry::removeVariable(ConsoleVarBase* var) {
    const auto it = variables.find(var->name());
    if (it != variables.end() && it->second == var)
        variables.erase(it);
}

ConsoleVarBase* ConsoleRegistry::findVariable(const std::string& name) const {
    const auto it = variables.find(name);
    return it == variables.end() ? nullptr : it->second;
}

bool ConsoleRegistry::runCommand(const std::string& name, const std::vector<std::string>& args) {
    const auto it = commands.find(name);
    if (it == commands.end()) {
        KY_LOG(Error) << "console handler " << name << " not found";
        return false;
    }
    // A copy: the command may unregister or replace itself while it runs.
    const Command command = it->second;
    if (!command(args)) {
        KY_LOG(Error) << "unhandled command " << (args.empty() ? std::string("<null>") : args[0]);
        return false;
    }
    return true;
}

bool ConsoleRegistry::setCommand(const std::vector<std::string>& args) {
    if (args.size() < 2) {
        KY_LOG(Error) << "insufficient arguments to set. syntax: set <varname> <value>";
        return true;
    }
    // The command name is already stripped: "set game.SimSpeed 2" arrives as {"game.SimSpeed",
    // "2"}.
    ConsoleVarBase* var = instance().findVariable(args[0]);
    if (!var) {
        KY_LOG(Error) << "console variable " << args[0] << " not found";
        return true;
    }
    var->set(args[1]);
    return true;
}

}  // namespace vorl

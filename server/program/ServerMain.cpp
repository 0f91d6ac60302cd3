// The server program: the engine main with the server game ("QV Server").
#include <string>
#include <vector>

#include "ai/AIOptions.h"
#include "ky/SecretOptions.h"
#include "server/app/ServerGame.h"
#include "server/app/ServerOptions.h"
#include "server/window/WindowRenderer.h"
#include "vorl/platform/ProgramEntry.h"

int main(int argc, char** argv)
{
    serveroptions::serverOptionsRegistered();  // the server's options, first in the usage text
    aiOptionsRegistered();                     // links the AI options into the usage text
    serverGameRegistered();                    // links the game factory
    installWindowRenderer();                   // what the window draws with, unless --headless
    // The engine reads its own copy of the arguments; the originals are what
    // the process list shows, so the secrets in them are overwritten.
    std::vector<std::string> arguments(argv, argv + (argc > 0 ? argc : 0));
    std::vector<char*> pointers;
    for (std::string& a : arguments)
        pointers.push_back(a.data());
    pointers.push_back(nullptr);
    ky::scrubSecretArguments(argc, argv);
    return vorl::programEntry(int(arguments.size()), pointers.data());
}

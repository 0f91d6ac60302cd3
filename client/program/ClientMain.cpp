// The client program: the engine main with the client game ("Quorvant"),
// whose window draws with render's OpenGL renderer, installed first.
#include <string>
#include <vector>

#include "client/game/ClientGame.h"
#include "client/game/ClientOptions.h"
#include "ky/SecretOptions.h"
#include "render/gl/GLRendererFactory.h"
#include "vorl/platform/ProgramEntry.h"

int main(int argc, char** argv)
{
    clientoptions::clientOptionsRegistered();  // the client's options, first in the usage text
    client::clientGameRegistered();           // links the game factory
    vorl::installGLRenderer();
    // The engine reads its own copy of the arguments; the originals are what
    // the process list shows, so the secrets in them (--ticket) are
    // overwritten.
    std::vector<std::string> arguments(argv, argv + (argc > 0 ? argc : 0));
    std::vector<char*> pointers;
    for (std::string& a : arguments)
        pointers.push_back(a.data());
    pointers.push_back(nullptr);
    ky::scrubSecretArguments(argc, argv);
    return vorl::programEntry(int(arguments.size()), pointers.data());
}

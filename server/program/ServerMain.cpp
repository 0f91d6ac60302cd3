// The server program. Its game factory ("QV Server") comes with the server
// game; until it is linked in, the engine main stops with "No game factory".
#include "ai/AIOptions.h"
#include "vorl/platform/ProgramEntry.h"

int main(int argc, char** argv)
{
    aiOptionsRegistered();  // links the AI options into the usage text
    return vorl::programEntry(argc, argv);
}

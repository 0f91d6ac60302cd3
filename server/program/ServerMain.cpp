// The server program. Its game factory ("QV Server") comes with the server
// game; until it is linked in, the engine main stops with "No game factory".
#include "vorl/platform/ProgramEntry.h"

int main(int argc, char** argv)
{
    return vorl::programEntry(argc, argv);
}

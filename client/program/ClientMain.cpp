// The client program. Its game factory ("Quorvant") comes with the client
// game; until it is linked in, the engine main stops with "No game factory".
#include "vorl/platform/ProgramEntry.h"

int main(int argc, char** argv)
{
    return vorl::programEntry(argc, argv);
}

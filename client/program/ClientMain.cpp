// The client program. Its game factory ("Quorvant") comes with the client
// game; until it is linked in, the engine main stops with "No game factory".
// The window draws with render's OpenGL renderer, installed first.
#include "render/gl/GLRendererFactory.h"
#include "vorl/platform/ProgramEntry.h"

int main(int argc, char** argv)
{
    vorl::installGLRenderer();
    return vorl::programEntry(argc, argv);
}

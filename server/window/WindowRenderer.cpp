/*
 * Installs the OpenGL renderer and a maker that builds a ServerWindow from a context and hands
 * over its ownership.
 */
#include "server/window/WindowRenderer.h"

#include <memory>

#include "render/gl/GLRendererFactory.h"
#include "server/window/ServerWindow.h"

void installWindowRenderer()
{
    vorl::installGLRenderer();
    ServerGameWindow::maker = [](ServerGameWindow::Context context) -> std::unique_ptr<ServerGameWindow> {
        return std::make_unique<ServerWindow>(std::move(context));
    };
}

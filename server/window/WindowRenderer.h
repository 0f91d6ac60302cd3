// What a server started without --headless draws into and with: its window
// (ServerWindow) and render's OpenGL renderer. The program's main installs
// both before the engine starts; a headless server never uses them: its game
// draws through the null renderer, and no window opens.
#pragma once

void installWindowRenderer();

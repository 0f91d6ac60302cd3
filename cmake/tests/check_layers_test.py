#!/usr/bin/env python3
"""The layer check on small fixture trees: a tree that keeps to its graph
passes, and each finding below fails it with the line that names it.

The base tree is a miniature of ours: vorl with its abstract renderer
interfaces, render above it (its OpenGL back end in render/gl/), a planet
library with GL tests, a server whose window/ is its module that draws, a
client and the benchmarks. Each case adds files to a fresh copy of it.
"""
import pathlib
import subprocess
import sys
import tempfile
import unittest

CHECKER = pathlib.Path(__file__).resolve().parent.parent / "check_layers.py"

BASE = {
    "ky/CMakeLists.txt": "qv_library(ky)\n",
    "ky/ky.h": '#include "ky/Ref.h"  // counted references\n',
    "ky/Ref.h": "#pragma once\n",
    "vorl/CMakeLists.txt": "qv_library(vorl GL_TESTS USES ky LINKS PkgConfig::SDL2)\n",
    "vorl/vorl.h": '#include "vorl/render/Renderer.h"  // the renderer as the engine sees it\n',
    "vorl/render/Renderer.h": '#pragma once\n#include "ky/Ref.h"\n',
    "vorl/platform/sdl/SDLWindowWrapper.cpp": '#include <SDL.h>\n#include "vorl/render/Renderer.h"\n',
    "render/CMakeLists.txt": "qv_library(render GL_TESTS USES ky vorl LINKS PkgConfig::SDL2)\n",
    "render/render.h": '#include "render/scene/RasRen.h"     // the renderer\n'
                       '#include "render/gl/GLRasterizer.h"  // the OpenGL rasterizer\n',
    "render/scene/RasRen.h": '#pragma once\n#include "vorl/render/Renderer.h"\n',
    "render/scene/RasRenPrivate.h": "#pragma once\n",
    "render/scene/RasRen.cpp": '#include "render/scene/RasRen.h"\n#include "render/scene/RasRenPrivate.h"\n',
    "render/gl/GLRasterizer.h": "#pragma once\n#include <GL/glcorearb.h>\n",
    "render/gl/GLRasterizer.cpp": '#include <SDL.h>\n#include "render/gl/GLRasterizer.h"\n',
    "render/tests/gl/RasRenTestUtil.h": '#pragma once\n#include <SDL.h>\n#include "render/scene/RasRen.h"\n',
    "planet/CMakeLists.txt": "qv_library(planet GL_TESTS USES ky vorl)\n",
    "planet/planet.h": "",
    "server/CMakeLists.txt": "qv_library(server GL_TESTS EXCLUDE window USES ky vorl planet)\n",
    "server/server.h": "",
    "server/app/ServerGame.cpp": '#include "vorl/render/Renderer.h"\n',
    "server/window/ServerWindow.cpp": '#include "render/scene/RasRen.h"\n#include "render/gl/GLRasterizer.h"\n',
    "client/CMakeLists.txt": "qv_library(client USES ky vorl render)\n",
    "client/ClientGame.cpp": '#include "render/scene/RasRen.h"\n',
    "bench/RasterizerBench.cpp": '#include <SDL.h>\n#include "render/gl/GLRasterizer.h"\n',
    "cmake/layer-waivers.txt": "# none\n",
}

# (case, files added to the base tree, exit code, text the output holds)
CASES = [
    ("the base tree keeps to its graph", {}, 0, ""),
    ("engine code includes the renderer",
     {"vorl/platform/Game.cpp": '#include "render/scene/RasRen.h"\n'}, 1,
     'vorl/platform/Game.cpp:1: vorl includes "render/scene/RasRen.h", but only render/, client/, server/window/, '
     "bench/ and the GL test folders (tests/gl/) draw"),
    ("the server library outside its window includes the renderer",
     {"server/app/ServerGameRun.cpp": '#include "render/scene/RasRen.h"\n'}, 1,
     'server/app/ServerGameRun.cpp:1: server includes "render/scene/RasRen.h"'),
    ("a test outside a GL test folder includes the renderer",
     {"planet/tests/PlanetPagesTest.cpp": '#include "render/scene/RasRen.h"\n'}, 1,
     'planet/tests/PlanetPagesTest.cpp:1: planet includes "render/scene/RasRen.h"'),
    ("a GL test folder draws with the renderer and its test support",
     {"planet/tests/gl/PlanetPagesTest.cpp":
      '#include <SDL.h>\n#include "render/scene/RasRen.h"\n#include "render/tests/gl/RasRenTestUtil.h"\n'}, 0, ""),
    ("the server window reaches into the renderer's private headers",
     {"server/window/OrbitCamera.cpp": '#include "render/scene/RasRenPrivate.h"\n'}, 1,
     '"render/scene/RasRenPrivate.h" is not listed in render/render.h, so it is private to render'),
    ("the renderer includes OpenGL outside its back end",
     {"render/scene/RasRenScene.cpp": "#include <GL/glcorearb.h>\n"}, 1,
     "render/scene/RasRenScene.cpp:1: platform header <GL/glcorearb.h> outside render/gl/"),
    ("a folder named like a platform folder elsewhere in the renderer",
     {"render/scene/sdl/Window.cpp": "#include <SDL.h>\n"}, 1,
     "platform header <SDL.h> outside render/gl/"),
    ("the renderer's tests drive SDL themselves",
     {"render/tests/gl/WindowTest.cpp": '#include <SDL.h>\n#include "render/gl/GLRasterizer.h"\n'}, 0, ""),
    ("a waiver that no longer matches",
     {"cmake/layer-waivers.txt": "vorl/platform/Game.cpp render/scene/RasRen.h\n"}, 0,
     "the waiver for vorl/platform/Game.cpp render/scene/RasRen.h no longer matches"),
    ("a waived finding",
     {"cmake/layer-waivers.txt": "vorl/platform/Game.cpp render/scene/RasRen.h\n",
      "vorl/platform/Game.cpp": '#include "render/scene/RasRen.h"\n'}, 0,
     "1 known finding(s) waived"),
]


def run_checker(files):
    with tempfile.TemporaryDirectory() as tmp:
        root = pathlib.Path(tmp)
        for rel, text in {**BASE, **files}.items():
            path = root / rel
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text)
        done = subprocess.run([sys.executable, str(CHECKER), str(root)], capture_output=True, text=True)
        return done.returncode, done.stdout + done.stderr


class CheckLayersTest(unittest.TestCase):
    def test_cases(self):
        for name, files, code, text in CASES:
            with self.subTest(name):
                got_code, output = run_checker(files)
                self.assertEqual(got_code, code, output)
                self.assertIn(text, output)


if __name__ == "__main__":
    unittest.main()

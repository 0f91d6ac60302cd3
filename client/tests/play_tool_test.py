#!/usr/bin/env python3
"""./play on a built tree: its usage text names what it passes on, and it
starts the tree's real QV with those arguments (QV's own --help, so that no
window opens), --offline first unless --online; a tree without QV is a clear
error. The build tree is the first argument."""
import os
import pathlib
import subprocess
import sys
import unittest

PLAY = pathlib.Path(__file__).resolve().parent.parent.parent / "play"
BUILD = pathlib.Path(sys.argv.pop(1) if len(sys.argv) > 1 else "build").resolve()


def play(*args):
    run = subprocess.run([str(PLAY), *args], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                         timeout=120)
    return run.returncode, run.stdout


class PlayTool(unittest.TestCase):
    def test_usage_lists_its_options_and_what_it_passes_on(self):
        code, out = play("--help")
        self.assertEqual(code, 0, out)
        for text in ("usage: ./play [options] [-- QV options...]", "--build DIR", "--no-build", "--online",
                     "Always passed to QV: --offline, unless --online.", 'Anything after "--"', "--no-sandbox"):
            self.assertIn(text, out)
        self.assertEqual(play("-h"), (code, out))

    def test_the_arguments_reach_qv_in_order(self):
        qv = BUILD / "client" / "QV"
        cases = [
            # (./play's arguments, QV's arguments as the line it logs shows them)
            (["--", "--help"], "--offline --help"),
            (["--online", "--log-threshold", "2", "--", "--help", "--no-audio"], "--log-threshold 2 --help --no-audio"),
            (["--no-audio", "--", "--help"], "--offline --no-audio --help"),
        ]
        for args, passed in cases:
            with self.subTest(args=args):
                code, out = play("--build", str(BUILD), "--no-build", *args)
                self.assertEqual(code, 0, out)
                lines = out.splitlines()
                self.assertEqual(lines[0], "play: %s %s" % (qv, passed))
                # QV itself answered: its usage text, with its own options.
                self.assertIn("usage: %s [options]" % qv, out)
                self.assertIn("--offline", out)
                self.assertIn("--local-server", out)

    def test_a_tree_without_the_client_is_an_error(self):
        code, out = play("--build", str(BUILD / "no-such-tree"), "--no-build")
        self.assertEqual(code, 2, out)
        self.assertIn("play: no build tree in %s" % (BUILD / "no-such-tree"), out)


if __name__ == "__main__":
    unittest.main()

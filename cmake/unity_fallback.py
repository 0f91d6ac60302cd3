#!/usr/bin/env python3
"""Compiles a unity batch file by file, after it failed to compile as one.

cmake/unity_groups.py keeps files whose file-local names would clash out of
one batch, but it reads declarations, not the preprocessed program, and an
edit can add a clashing name to a file without the batches being sorted
again (they are at the next configure). Then the batch's files are compiled
one by one with the same command, as they would be without unity builds, and
their objects joined into the batch's object with a relocatable link. A real
error in one of the files is reported as that file's own error.

    unity_fallback.py <first compile's output file> <compile command...>
"""

import os
import re
import subprocess
import sys
import tempfile


CCACHE = os.environ.get("QV_UNITY_CCACHE") == "1"


def main():
    first_log = sys.argv[1]
    cmd = sys.argv[2:]
    src = cmd[cmd.index("-c") + 1]
    obj = cmd[cmd.index("-o") + 1]
    dep = cmd[cmd.index("-MF") + 1] if "-MF" in cmd else None
    with open(src, encoding="utf-8") as f:
        members = re.findall(r'^#include "([^"]+)"', f.read(), re.M)
    tmp = tempfile.mkdtemp(prefix="unity-", dir=os.path.dirname(os.path.abspath(obj)))
    objs = []
    deps = []
    status = 0
    for n, member in enumerate(members):
        o = os.path.join(tmp, "%d.o" % n)
        c = list(cmd)
        c[c.index("-c") + 1] = member
        c[c.index("-o") + 1] = o
        if dep:
            c[c.index("-MF") + 1] = o + ".d"
        if subprocess.call(["ccache"] + c if CCACHE else c) != 0:
            status = 1
            continue
        objs.append(o)
        if dep:
            deps.append(o + ".d")
    if status == 0:
        status = subprocess.call(["ld", "-r", "-o", obj] + objs)
    if status == 0 and dep:
        # One rule for the batch's object, naming every file its members read.
        names = []
        seen = set()
        for d in deps:
            with open(d, encoding="utf-8") as f:
                text = f.read().replace("\\\n", " ")
            for line in text.splitlines():
                _, _, rest = line.partition(": ")
                for name in rest.split():
                    if name not in seen:
                        seen.add(name)
                        names.append(name)
        with open(dep, "w", encoding="utf-8") as f:
            f.write(obj + ": " + " \\\n  ".join(names) + "\n")
    if status == 0:
        first = ""
        try:
            with open(first_log, encoding="utf-8", errors="replace") as f:
                first = next((l.strip() for l in f if "error:" in l), "")
        except OSError:
            pass
        sys.stderr.write("note: %s failed to compile as one (%s), its files compiled one by one: "
                         "cmake/unity_groups.py sorts clashing files apart at the next cmake run, "
                         "where it can see the clash\n" % (src, first))
    try:
        os.unlink(first_log)
    except OSError:
        pass
    for name in os.listdir(tmp):
        os.unlink(os.path.join(tmp, name))
    os.rmdir(tmp)
    return status


if __name__ == "__main__":
    sys.exit(main())

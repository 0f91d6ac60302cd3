#!/usr/bin/env python3
"""Checks that the includes keep to the layer graph the build declares.

Run from anywhere; reads the tree this file sits in, or the tree given as the
one argument (the checker's own tests run it on fixture trees). Fails (exit 1,
one line per finding) when
  - a folder includes a folder that is not in the USES list of its
    qv_library() call (<folder>/CMakeLists.txt);
  - a file includes a header of another folder that the other folder's front
    header (<folder>/<folder>.h) does not list. A folder's own files, tests
    included, may include any of its headers;
  - a platform header (POSIX, sockets, SDL, OpenGL, EGL, unwinding, dynamic
    loading) is included outside a platform folder: a path with a posix/,
    sdl/ or gl/ component. Within render/ the one platform folder is
    render/gl/, the OpenGL back end (and its tests' tests/gl/, tests/sdl/);
  - a file includes render/ (the rasterizer and renderer) from anywhere but
    render/ itself, client/, server/window/ (the server's one module that
    draws), bench/ and the GL test folders (<folder>/tests/gl/), whose test
    programs link render/. So the server's libraries link no GL code.
A folder's tests may also include the test support headers (<folder>/tests/)
of the folders it uses. bench/ is held to the first two rules as a user of
every folder; it may call the operating system directly, since its reference
loops measure our code against the raw calls, and it may build its inputs with
the tests' fixtures (<folder>/tests/ headers).

Known findings that wait for their owner's change are listed, one
"<file> <included name>" per line, in cmake/layer-waivers.txt: they are
counted but do not fail. A waiver that no longer matches is reported, so the
list only shrinks.
"""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
SOURCE_SUFFIXES = {".h", ".hpp", ".cpp", ".cc", ".inl"}
PLATFORM_DIRS = {"posix", "sdl", "gl"}

# Headers that only a platform folder may include, by exact name or by prefix
# (a prefix ends in "/" or is a family such as SDL, SDL_video.h, ...).
PLATFORM_HEADERS = {
    "unistd.h", "fcntl.h", "poll.h", "pthread.h", "signal.h", "dirent.h", "spawn.h",
    "sched.h", "semaphore.h", "termios.h", "pwd.h", "grp.h", "glob.h", "syslog.h",
    "netdb.h", "ifaddrs.h", "dlfcn.h", "execinfo.h", "libunwind.h", "link.h",
    "ucontext.h", "wait.h", "mqueue.h",
}
PLATFORM_PREFIXES = ("sys/", "netinet/", "arpa/", "net/if", "netpacket/", "linux/",
                     "SDL", "GL/", "GLES", "EGL/", "KHR/", "X11/", "wayland")

# The folder that draws, and the places outside it that may include it (by
# path prefix), besides the GL test folders.
RENDER = "render"
RENDER_USERS = ("client/", "server/window/", "bench/")

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.MULTILINE)


def strip_cmake_comments(text):
    return "\n".join(line.split("#", 1)[0] for line in text.splitlines())


def read_folders(root):
    """Maps each library folder to the set of folders its qv_library() USES."""
    folders = {}
    call = re.compile(r"\bqv_library\s*\(([^)]*)\)")
    for cml in sorted(root.glob("*/CMakeLists.txt")):
        m = call.search(strip_cmake_comments(cml.read_text()))
        if not m:
            continue
        words = m.group(1).split()
        uses, section = set(), None
        for w in words[1:]:
            if w in ("EXCLUDE", "USES", "LINKS", "PRIVATE_LINKS"):
                section = w
            elif section == "USES":
                uses.add(w)
        folders[words[0]] = uses
    return folders


def public_headers(root, folder):
    """The headers a folder's front header lists, and the front header itself."""
    front = root / folder / f"{folder}.h"
    if not front.exists():
        return set()
    listed = {name for kind, name in INCLUDE.findall(front.read_text()) if kind == '"'}
    return listed | {f"{folder}/{folder}.h"}


def is_platform_header(name):
    return name in PLATFORM_HEADERS or name.startswith(PLATFORM_PREFIXES)


def in_platform_folder(dirs):
    """Whether a file in these folders may include platform headers."""
    if dirs[0] == RENDER:
        # render/gl/ is the back end; a test folder of render/ may drive the
        # platform itself (its windows and contexts).
        return dirs[1:2] == ["gl"] or (dirs[1:2] == ["tests"] and bool(PLATFORM_DIRS & set(dirs[2:3])))
    return bool(PLATFORM_DIRS & set(dirs))


def in_gl_tests(dirs):
    """Whether the file lies in a GL test folder, <folder>/tests/gl/."""
    return any(a == "tests" and b == "gl" for a, b in zip(dirs, dirs[1:]))


def read_waivers(waivers_file):
    waivers = set()
    if waivers_file.exists():
        for line in waivers_file.read_text().splitlines():
            words = line.split("#", 1)[0].split()
            if len(words) == 2:
                waivers.add((words[0], words[1]))
    return waivers


def main(argv):
    root = pathlib.Path(argv[1]).resolve() if len(argv) > 1 else ROOT
    waivers_file = root / "cmake" / "layer-waivers.txt"
    folders = read_folders(root)
    waivers = read_waivers(waivers_file)
    waived = set()
    public = {f: public_headers(root, f) for f in folders}
    findings = []
    checked = list(folders) + ["bench"]
    for top in checked:
        base = root / top
        if not base.is_dir():
            continue
        for path in sorted(base.rglob("*")):
            if path.suffix not in SOURCE_SUFFIXES or not path.is_file():
                continue
            rel = path.relative_to(root).as_posix()
            dirs = rel.split("/")[:-1]
            in_platform = in_platform_folder(dirs)
            in_tests = "tests" in dirs
            text = path.read_text(errors="replace")
            for m in INCLUDE.finditer(text):
                kind, name = m.group(1), m.group(2)
                line = text.count("\n", 0, m.start()) + 1
                where = f"{rel}:{line}"

                def report(message):
                    if (rel, name) in waivers:
                        waived.add((rel, name))
                    else:
                        findings.append(f"{where}: {message}")

                if is_platform_header(name):
                    if not in_platform and top != "bench":
                        where_allowed = "render/gl/" if top == RENDER else "a posix/, sdl/ or gl/ folder"
                        report(f"platform header <{name}> outside {where_allowed}")
                    continue
                if kind != '"':
                    continue
                other = name.split("/", 1)[0]
                if other == top or other not in folders or "/" not in name:
                    continue
                if other == RENDER:
                    if not rel.startswith(RENDER_USERS) and not in_gl_tests(dirs):
                        report(f"{top} includes \"{name}\", but only render/, client/, server/window/, bench/ and "
                               f"the GL test folders (tests/gl/) draw")
                    elif name.startswith(f"{RENDER}/tests/") and (in_tests or top == "bench"):
                        pass
                    elif name not in public[RENDER]:
                        report(f"\"{name}\" is not listed in {RENDER}/{RENDER}.h, so it is private to {RENDER}")
                    continue
                if top != "bench" and other not in folders[top]:
                    report(f"{top} includes \"{name}\", but {other} is not in the USES list of {top}/CMakeLists.txt")
                elif name.startswith(f"{other}/tests/") and (in_tests or top == "bench"):
                    continue
                elif name not in public[other]:
                    report(f"\"{name}\" is not listed in {other}/{other}.h, so it is private to {other}")
    for f in findings:
        print(f"check_layers: {f}")
    waivers_name = waivers_file.relative_to(root)
    for rel, name in sorted(waivers - waived):
        print(f"check_layers: the waiver for {rel} {name} no longer matches: remove it from {waivers_name}")
    if waived:
        print(f"check_layers: {len(waived)} known finding(s) waived in {waivers_name}")
    if findings:
        print(f"check_layers: {len(findings)} finding(s)")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

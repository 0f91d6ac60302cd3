#!/usr/bin/env python3
"""Sorts one target's sources into unity batches whose files cannot clash.

A unity batch compiles several .cpp files as one translation unit, so what
each file keeps to itself (names in an anonymous namespace, static functions,
file-scope classes and aliases, macros, using-directives) meets the other
files of its batch. This reads each file's namespace-scope declarations with
a small tokenizer (no preprocessing, so it sees both sides of an #if) and
never puts two files together when one declares a name the other declares
too, or when a using-directive in one could make a file-local name of the
other ambiguous. A file that defines a macro it does not #undef again
compiles alone. The reading errs towards separating files: a false clash
costs a slightly larger batch count, a missed one a failed compile (which
cmake/ccache-launch then compiles file by file).

    unity_groups.py <batch size> <manifest> <output .cmake>

The manifest names the project's headers (whose names a using-directive can
bring in) and each target's sources. The output sets UNITY_GROUP on every
source that joins a batch and SKIP_UNITY_BUILD_INCLUSION on the rest, and
turns on the unity build of each target. The batches follow the sources'
order, so a new file moves few others. What it read from each file is kept
beside the output, keyed on the file's size and time.
"""

import json
import os
import re
import sys

KEYWORDS = {
    "alignas", "alignof", "asm", "auto", "bool", "break", "case", "catch", "char", "char8_t",
    "char16_t", "char32_t", "class", "co_await", "co_return", "co_yield", "concept", "const",
    "consteval", "constexpr", "constinit", "const_cast", "continue", "decltype", "default",
    "delete", "do", "double", "dynamic_cast", "else", "enum", "explicit", "export", "extern",
    "false", "float", "for", "friend", "goto", "if", "inline", "int", "long", "mutable",
    "namespace", "new", "noexcept", "nullptr", "operator", "private", "protected", "public",
    "register", "reinterpret_cast", "requires", "return", "short", "signed", "sizeof", "static",
    "static_assert", "static_cast", "struct", "switch", "template", "this", "thread_local",
    "throw", "true", "try", "typedef", "typeid", "typename", "union", "unsigned", "using",
    "virtual", "void", "volatile", "wchar_t", "while", "final", "override",
}

# Comments go, and string and character literals become "" (a digit
# separator's quotes may pair up into one: harmless here).
LITERALS = re.compile(r"""//[^\n]*|/\*.*?\*/|(?:u8|u|U|L)?R"([^(\s]*)\(.*?\)\1"|(?:u8|u|U|L)?"(?:\\.|[^"\\\n])*"|'(?:\\.|[^'\\\n])*'""", re.S)
TOKEN = re.compile(r"""[A-Za-z_]\w*|\.?\d[\w.']*|::|->|\.\.\.|""|\S""")


LEAKY = re.compile(r"#\s*include\s*<(X11/|EGL/|GL/|GLES|SDL|KHR/|vulkan/)")


def strip_preprocessor(text):
    """Returns the text without preprocessor lines, and the macros it leaves defined."""
    defined = []
    undefined = set()
    includes = []
    out = []
    lines = text.replace("\\\n", " ").split("\n")
    for line in lines:
        s = line.strip()
        if s.startswith("#"):
            m = re.match(r"#\s*define\s+(\w+)", s)
            if m:
                defined.append(m.group(1))
            if LEAKY.match(s):
                # The window system's headers define macros with plain names
                # (X11's Bool, None, Status) that the files after it would meet.
                defined.append("<" + s + ">")
            m = re.match(r"#\s*undef\s+(\w+)", s)
            if m:
                undefined.add(m.group(1))
            m = re.match(r'#\s*include\s*"([^"]+)"', s)
            if m:
                includes.append(m.group(1))
            out.append("")
        else:
            out.append(line)
    return "\n".join(out), [d for d in defined if d not in undefined], includes


def tokens(text):
    text = LITERALS.sub(lambda m: " " if m.group(0)[0] == "/" else ' "" ', text)
    result = []
    for v in TOKEN.findall(text):
        c = v[0]
        if c.isalpha() or c == "_":
            result.append(("ident", v))
        elif c.isdigit() or c == "." and len(v) > 1:
            result.append(("number", v))
        elif c == '"':
            result.append(("string", v))
        else:
            result.append(("punct", v))
    return result


def brace_pairs(toks):
    """Index of the token after each '{''s closing '}'."""
    pairs = {}
    stack = []
    for i, (kind, v) in enumerate(toks):
        if v == "{":
            stack.append(i)
        elif v == "}" and stack:
            pairs[stack.pop()] = i + 1
    for i in stack:
        pairs[i] = len(toks)
    return pairs


def matching(toks, i, open_, close):
    """Index just past the bracket that closes toks[i]."""
    depth = 0
    while i < len(toks):
        v = toks[i][1]
        if v == open_:
            depth += 1
        elif v == close:
            depth -= 1
            if depth == 0:
                return i + 1
        i += 1
    return i


class FileInfo:
    def __init__(self):
        self.names = {}          # name -> signature (None: clashes with any other declaration)
        self.global_local = set()  # names declared in the global namespace or an anonymous one in it
        self.using_directive = False
        self.used = []            # namespaces named by using-directives
        self.by_ns = {}           # namespace path -> names declared in it
        self.macros = []
        self.types = set()        # classes, unions and enums the file defines
        self.idents = set()       # every name the file spells
        self.unqual = set()       # the names it spells without a qualifier
        self.includes = []        # its #include "..." lines
        self.defs = {}            # a header's types and aliases: qualified name -> kind


HEADER_MODE = [False]


NS = [[]]


def declare(info, name, sig, global_scope):
    if name in KEYWORDS:
        return
    info.by_ns.setdefault("::".join(NS[0]), set()).add(name)
    info.names.setdefault(name, set()).add(sig)
    if global_scope:
        info.global_local.add(name)


def signature(params):
    """A parameter list's types: the names of the parameters and their defaults left out."""
    out = []
    depth = 0
    skip = False
    for n, (kind, v) in enumerate(params):
        if v in "(<[{":
            depth += 1
        elif v in ")>]}":
            depth -= 1
        if depth == 0 and v == ",":
            skip = False
            out.append("|")
            continue
        elif depth == 0 and v == "=":
            skip = True
        if skip:
            continue
        nxt = params[n + 1][1] if n + 1 < len(params) else ","
        before = params[n - 1][1] if n > 0 else ","
        if kind == "ident" and depth == 0 and nxt in (",", "[", "=") and before not in (",", "::", "<", "(") \
                and v not in KEYWORDS:
            continue
        out.append(v)
    return "".join(out)


def statement(info, toks, global_scope, body):
    """Records what one namespace-scope declaration declares. body: the
    tokens inside its braces, when it had some."""
    toks = toks[prefix(toks):]
    if not toks:
        return
    vals = [t[1] for t in toks]
    first = vals[0]
    if first == "template" or first == "extern" and vals[1:2] == ["template"]:
        # An explicit instantiation: the same one twice in a batch is an error.
        declare(info, "".join(vals[vals.index("template") + 1:]), None, global_scope)
        return
    statement_rest(info, toks, vals, first, global_scope, body)


def prefix(toks):
    """The length of a declaration's template headers and attributes."""
    i = 0
    while i < len(toks):
        v = toks[i][1]
        if v == "template" and i + 1 < len(toks) and toks[i + 1][1] == "<":
            i = matching(toks, i + 1, "<", ">")
        elif v == "[" and i + 1 < len(toks) and toks[i + 1][1] == "[":
            i = matching(toks, i, "[", "]")
        elif v in ("alignas", "requires", "__attribute__", "__declspec") and i + 1 < len(toks) and toks[i + 1][1] == "(":
            i = matching(toks, i + 1, "(", ")")
        else:
            break
    return i


def statement_rest(info, toks, vals, first, global_scope, body):
    if first == "using":
        if len(vals) > 1 and vals[1] == "namespace":
            info.using_directive = True
            info.used.append("".join(vals[2:]).lstrip(":"))
        elif len(vals) > 2 and vals[2] == "=":
            declare(info, vals[1], " ".join(vals[3:]), global_scope)
            info.defs["::".join(NS[0] + [vals[1]])] = "using " + " ".join(vals[3:])
        else:
            # The same using-declaration in two files is no clash.
            idents = [t[1] for t in toks if t[0] == "ident"]
            if idents:
                declare(info, idents[-1], "using " + "".join(vals[1:]), global_scope)
        return
    if first == "namespace":
        if len(vals) > 2 and vals[2] == "=":
            declare(info, vals[1], " ".join(vals[3:]), global_scope)
            info.defs["::".join(NS[0] + [vals[1]])] = "namespace = " + "".join(vals[3:])
        return
    if first == "typedef":
        idents = [t for t in toks if t[0] == "ident"]
        if idents:
            declare(info, idents[-1][1], " ".join(vals[1:-1]), global_scope)
        return
    if first in ("static_assert", "extern") and body is None and "=" not in vals:
        return
    # Class, union and enum definitions.
    for k, v in enumerate(vals):
        if v in ("(", "="):
            break
        if v in ("struct", "class", "union", "enum"):
            j = k + 1
            scoped = False
            if v == "enum" and j < len(vals) and vals[j] in ("class", "struct"):
                scoped = True
                j += 1
            while j < len(vals) and vals[j] == "[":
                j = matching(toks, j, "[", "]")
            if body is None:
                return
            if j < len(vals) and toks[j][0] == "ident":
                e = j + 1
                while e + 1 < len(vals) and vals[e] == "::" and toks[e + 1][0] == "ident":
                    e += 2
                name = "".join(vals[j:e])
                if e < len(vals) and vals[e] == "<":
                    # A specialisation clashes only with the same one.
                    name += "".join(vals[e:matching(toks, e, "<", ">")])
                declare(info, name, None, global_scope)
                info.types.add(name)
                info.defs["::".join(NS[0] + [name])] = ("enum class" if scoped else v) + " {}"
            if v == "enum" and not scoped:
                if True:
                    # Unscoped enumerators live in the enclosing namespace.
                    depth = 0
                    expect = True
                    for kind, bv in body:
                        if bv in "({[<":
                            depth += 1
                        elif bv in ")}]>":
                            depth -= 1
                        elif depth == 0 and bv == ",":
                            expect = True
                        elif expect and depth == 0 and kind == "ident":
                            declare(info, bv, None, global_scope)
                            expect = False
            return
    # Functions and variables: the name before the first ( = { [ ; at depth 0.
    angle = 0
    prev = None
    for k, (kind, v) in enumerate(toks):
        if v == "<" and prev is not None and (prev[0] == "ident" or prev[1] == ">"):
            angle += 1
        elif v == ">" and angle > 0:
            angle -= 1
        elif angle == 0 and v == "operator":
            # Operators clash only with the same operator on the same types.
            end = k + 1
            while end < len(vals) and vals[end] != "(":
                end += 1
            if end < len(vals) and end == k + 1 and vals[end] == "(":
                end = matching(toks, end, "(", ")")  # operator()
                while end < len(vals) and vals[end] != "(":
                    end += 1
            params = matching(toks, end, "(", ")") if end < len(vals) else end
            declare(info, "operator" + "".join(vals[k + 1:end]), " ".join(vals[end:params]), global_scope)
            return
        elif angle == 0 and v in ("(", "=", "{", "[", ";", ","):
            if prev is None or prev[0] != "ident" or k == 1:
                return  # a macro's invocation, or nothing named
            if k >= 2 and vals[k - 2] == "::":
                return  # defines a member or a namespace's function declared elsewhere
            if v == "(":
                close = matching(toks, k, "(", ")")
                params = toks[k + 1:close - 1]
                if any(t[0] in ("number", "string") for t in params) or (
                        "=" in vals[close:] and body is None):
                    declare(info, prev[1], None, global_scope)  # a variable built with ()
                    return
                if body is None and not HEADER_MODE[0]:
                    return  # a function's declaration: only its definition can clash
                # Overloads on other parameter types are no clash.
                declare(info, prev[1], "fn:%s:%s" % ("::".join(NS[0]), signature(params)), global_scope)
                return
            declare(info, prev[1], None, global_scope)
            # Further declarators: int a = 1, b = 2;
            depth = 0
            for n in range(k, len(toks) - 1):
                x = vals[n]
                if x in ("(", "[", "{", "<"):
                    depth += 1
                elif x in (")", "]", "}", ">"):
                    depth -= 1
                elif x == "," and depth == 0:
                    m = n + 1
                    while m < len(toks) and vals[m] in ("*", "&", "const"):
                        m += 1
                    if m < len(toks) and toks[m][0] == "ident":
                        declare(info, vals[m], None, global_scope)
            return
        prev = (kind, v)


CACHE = {}
SELF = os.stat(__file__).st_mtime_ns  # a new reading of the files with each edit of this script
FIELDS = ("names", "global_local", "using_directive", "used", "by_ns", "macros")


def load_cache(path):
    """What an earlier run read from each file, keyed on its size and time."""
    global CACHE_PATH
    CACHE_PATH = path
    try:
        with open(path, encoding="utf-8") as f:
            CACHE.update(json.load(f))
    except (OSError, ValueError):
        pass


def save_cache():
    tmp = CACHE_PATH + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        json.dump(CACHE, f)
    os.replace(tmp, CACHE_PATH)


def read(path):
    try:
        st = os.stat(path)
        key = "%s %d %d %d %d" % (path, st.st_mtime_ns, st.st_size, HEADER_MODE[0], SELF)
    except OSError:
        key = None
    hit = CACHE.get(path)
    if key and hit and hit[0] == key:
        info = FileInfo()
        names, glob, using, used, by_ns, macros, types, idents, info.includes, info.defs, unqual = hit[1]
        info.unqual = set(unqual)
        info.types = set(types)
        info.idents = set(idents)
        info.names = {k: set(v) for k, v in names.items()}
        info.global_local = set(glob)
        info.using_directive = using
        info.used = used
        info.by_ns = {k: set(v) for k, v in by_ns.items()}
        info.macros = macros
        return info
    info = parse(path)
    if key:
        CACHE[path] = [key, [{k: sorted(v, key=str) for k, v in info.names.items()},
                             sorted(info.global_local), info.using_directive, info.used,
                             {k: sorted(v) for k, v in info.by_ns.items()}, info.macros, sorted(info.types),
                             sorted(info.idents), info.includes, info.defs, sorted(info.unqual)]]
    return info


def parse(path):
    info = FileInfo()
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
    except OSError:
        info.macros.append("<unreadable>")
        return info
    text, info.macros, info.includes = strip_preprocessor(text)
    toks = tokens(text)
    pairs = brace_pairs(toks)
    info.idents = {v for k, v in toks if k == "ident"}
    info.unqual = {v for n, (k, v) in enumerate(toks)
                   if k == "ident" and (n == 0 or toks[n - 1][1] not in ("::", ".", "->"))}
    # Scope stack: True for a namespace, with whether it is the global one
    # (or an anonymous one directly in it).
    scopes = [True]
    globals_ = [True]
    NS[0] = []
    names_ = [None]
    cur = []
    open_parens = 0
    i = 0
    n = len(toks)
    while i < n:
        kind, v = toks[i]
        if v == "{" and open_parens > 0:
            # A braced value inside parentheses (a default argument = {}):
            # part of the declaration, not its body.
            cur.extend(toks[i:pairs[i]])
            i = pairs[i]
            continue
        if v == "(":
            open_parens += 1
        elif v == ")":
            open_parens -= 1
        if v == "{":
            open_parens = 0
            vals = [t[1] for t in cur]
            is_ns = False
            if vals[:1] == ["namespace"] or vals[:2] == ["inline", "namespace"]:
                is_ns = True
                anon = len(vals) == (2 if vals[0] == "inline" else 1)
            elif vals[:1] == ["extern"] and len(cur) == 2 and cur[1][0] == "string":
                is_ns = True
                anon = True
            if is_ns:
                scopes.append(True)
                globals_.append(globals_[-1] and anon)
                named = None if anon else "".join(vals[vals.index("namespace") + 1:]).lstrip(":")
                names_.append(named)
                if named and HEADER_MODE[0]:
                    declare(info, named.split("::")[0], None, globals_[-2])
                    info.defs["::".join(NS[0] + [named])] = "namespace"
                if named:
                    NS[0] = NS[0] + named.split("::")
                cur = []
                i += 1
                continue
            end = pairs[i]
            body = toks[i + 1:end - 1]
            head = vals[prefix(cur):]
            is_type = any(x in ("struct", "class", "union", "enum") for x in head[:next(
                (k for k, x in enumerate(head) if x in ("(", "=")), len(head))])
            depth = 0
            assigns = False
            for x in head:
                if x in ("(", "["):
                    depth += 1
                elif x in (")", "]"):
                    depth -= 1
                elif x == "=" and depth == 0:
                    assigns = True
            if assigns or is_type:
                # An initializer or a class: the declaration goes on to its ';'.
                j = end
                while j < n and toks[j][1] != ";":
                    if toks[j][1] == "{":
                        j = pairs[j]
                    else:
                        j += 1
                statement(info, cur, globals_[-1], body)
                after = [t for t in toks[end:j] if t[0] == "ident"]
                for t in after[:1]:
                    declare(info, t[1], None, globals_[-1])
                i = j + 1
            else:
                if cur and end < n and toks[end][1] == ";" and "(" not in [t[1] for t in cur]:
                    # A variable with a braced initializer: Px kWhite{...};
                    statement(info, cur + [("punct", "{")], globals_[-1], None)
                elif cur:
                    statement(info, cur, globals_[-1], body)
                i = end
            cur = []
            continue
        if v == "}":
            open_parens = 0
            if len(scopes) > 1:
                scopes.pop()
                globals_.pop()
                named = names_.pop()
                if named:
                    NS[0] = NS[0][:len(NS[0]) - len(named.split("::"))]
            cur = []
            i += 1
            continue
        if v == ";":
            if cur:
                statement(info, cur, globals_[-1], None)
            cur = []
            open_parens = 0
            i += 1
            continue
        cur.append((kind, v))
        i += 1
    return info


def sig_clash(x, y, a, b):
    if x is None or y is None:
        return True
    if x.startswith("fn:") and y.startswith("fn:"):
        # Overloads: a clash unless the parameters differ in number, or in
        # one place name types of each file's own (an alias of the same
        # type reads differently, so other differences count for nothing).
        # Overloads in different namespaces hide one another.
        nx, _, x = x[3:].partition(":")
        ny, _, y = y[3:].partition(":")
        if nx != ny:
            return True
        px = x.split("|") if x else []
        py = y.split("|") if y else []
        if len(px) != len(py):
            return False
        for tx, ty in zip(px, py):
            if tx != ty and own_type(tx, a) and own_type(ty, b):
                return False
        return True
    # The same alias or using-declaration twice is allowed.
    return x != y


GLOBAL_DECLARERS = {}  # a name in the global namespace -> the headers declaring it
IDENT = re.compile(r"[A-Za-z_]\w*")


def own_type(param, info):
    return any(t in info.types for t in IDENT.findall(param))


def clash(a, b, header_names):
    if a.rivals & b.closure or b.rivals & a.closure:
        return True
    for name, sigs in a.names.items():
        other = b.names.get(name)
        if other and any(sig_clash(x, y, a, b) for x in sigs for y in other):
            return True
    # A file-local name in the global namespace hides, or makes ambiguous, a
    # header's global name of the same spelling that the other file uses.
    glob = header_names.get("", set())
    for x, y in ((a, b), (b, a)):
        for n in x.global_local & glob:
            if n in y.idents or GLOBAL_DECLARERS.get(n, set()) & y.closure:
                return True
    # A using-directive brings the names a header declares in that namespace
    # beside the other file's global ones.
    if a.used and b.global_local & imported(a, header_names).keys():
        return True
    if b.used and a.global_local & imported(b, header_names).keys():
        return True
    return ambiguous_import(a, b, header_names) or ambiguous_import(b, a, header_names)


def imported(info, header_names):
    if not hasattr(info, "imports"):
        names = {}
        for used in info.used:
            for ns, declared in header_names.items():
                if used == "std" or ns == used or ns.endswith("::" + used):
                    for n in declared:
                        names.setdefault(n, set()).add(ns)
        info.imports = names
    return info.imports


def ambiguous_import(a, b, header_names):
    """Whether a name a's using-directives bring into the global namespace
    meets another entity of that name where b spells it unqualified."""
    ia = imported(a, header_names)
    if not ia:
        return False
    ib = imported(b, header_names)
    glob = header_names.get("", set())
    for n in b.unqual:
        src = ia.get(n)
        if not src:
            continue
        if n in b.names or n in glob and "" not in src:
            return True
        if n in ib and ib[n] != src:
            return True
    return False


def batches(batch, sources, infos, header_names):
    groups = []  # [ [index...] ]
    alone = []
    for idx, info in enumerate(infos):
        if info.macros:
            alone.append(idx)
            continue
        for g in groups:
            if len(g) < batch and not any(clash(info, infos[o], header_names) for o in g):
                g.append(idx)
                break
        else:
            groups.append([idx])
    joined = []
    for g in groups:
        if len(g) == 1:
            alone.append(g[0])
        else:
            joined.append([sources[i] for i in g])
    return joined, [sources[i] for i in sorted(alone)]


def main():
    """<batch size> <manifest> <output .cmake>. The manifest's lines:
    "header <path>", or "target <name> <source directory> <sources...>"
    (tab-separated)."""
    batch = int(sys.argv[1])
    out = sys.argv[3]
    headers = []
    targets = []
    root = "/"
    with open(sys.argv[2], encoding="utf-8") as f:
        for line in f:
            fields = line.rstrip("\n").split("\t")
            if fields[0] == "header":
                headers.append(fields[1])
            elif fields[0] == "root":
                root = os.path.normpath(fields[1])
            elif fields[0] == "target":
                targets.append((fields[1], fields[2], fields[3:]))
    load_cache(os.path.join(os.path.dirname(os.path.abspath(out)), "read-cache.json"))
    HEADER_MODE[0] = True
    header_names = {}
    header_infos = {}
    for h in headers:
        header_infos[h] = info = read(h)
        for ns, names in info.by_ns.items():
            header_names.setdefault(ns, set()).update(names)
        for n in info.by_ns.get("", ()):
            GLOBAL_DECLARERS.setdefault(n, set()).add(h)
    HEADER_MODE[0] = False
    # Two headers no file includes together may still define one type twice
    # (an enum, say, in two spellings); a batch must not include both.
    first_def = {}
    rival = {}
    for h, info in header_infos.items():
        for name, kind in info.defs.items():
            if name in first_def:
                other, other_kind = first_def[name]
                if other != h and (kind != other_kind or kind.endswith("{}")):
                    rival.setdefault(h, set()).add(other)
                    rival.setdefault(other, set()).add(h)
            else:
                first_def[name] = (h, kind)
    closure_of = {}

    def resolve(inc, frm):
        d = os.path.dirname(frm)
        while True:
            cand = os.path.normpath(os.path.join(d, inc))
            if cand in header_infos:
                return cand
            if d == root or len(d) <= len(root):
                return None
            d = os.path.dirname(d)

    def closure(path, info):
        if path in closure_of:
            return closure_of[path]
        closure_of[path] = seen = set()
        for inc in info.includes:
            h = resolve(inc, path)
            if h and h not in seen:
                seen.add(h)
                seen |= closure(h, header_infos[h])
        return seen

    lines = []
    for target, directory, sources in targets:
        infos = [read(s) for s in sources]
        for src, info in zip(sources, infos):
            inc = closure(src, info)
            info.rivals = set().union(*(rival[h] for h in inc if h in rival)) if inc else set()
            info.closure = inc
        joined, alone = batches(batch, sources, infos, header_names)
        for gi, files in enumerate(joined):
            lines.append('set_source_files_properties(%s DIRECTORY "%s" PROPERTIES UNITY_GROUP "b%d")'
                         % (" ".join('"%s"' % f for f in files), directory, gi))
        if alone:
            lines.append('set_source_files_properties(%s DIRECTORY "%s" PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)'
                         % (" ".join('"%s"' % f for f in alone), directory))
        if joined:
            lines.append("set_target_properties(%s PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)" % target)
    save_cache()
    text = "\n".join(lines) + "\n"
    try:
        with open(out, encoding="utf-8") as f:
            if f.read() == text:
                return
    except OSError:
        pass
    with open(out, "w", encoding="utf-8") as f:
        f.write(text)


if __name__ == "__main__":
    if sys.argv[1] == "dump":
        for p in sys.argv[2:]:
            i = read(p)
            print(p, sorted(i.names), "using" if i.using_directive else "", i.macros)
    else:
        main()

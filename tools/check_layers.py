#!/usr/bin/env python3
"""Checks that each folder includes only its own layer and the layers below.

    python3 tools/check_layers.py [--graph] [ROOT]
    python3 tools/check_layers.py --deps BUILD_DIR [--graph] [ROOT]

Prints every include that runs against the direction and exits 1 when there
is one; --graph also prints the include counts between folders. The console
may include only the embedding header of the start-up layer and the GUI
layer's entry header (its routines' file, which works on values, excepted);
the datatypes may include of the evaluator only its services header
(services.h), the GUI only its call-back entry (callback.h, two files
excepted). The evaluator's stack state (stack::detail) is named only by the
stack module itself and its test: every other file moves the stacks through
its functions. The toolkit module (gui/backend/gtk/) is entered by its one
door, the Services table of gui/backend/toolkit.h: no file outside the
module includes its headers. The C++ of the tests and benchmarks (every
folder below tests/ and bench/) may include any layer, since a test drives
the layer it checks through the ones above it, but keeps the same doors: no
console header, no header of the toolkit module, no stack state. A folder of
C++ that is neither a layer nor below tests/ or bench/ fails the check.
Every function a header declares is named somewhere else in the tree: one
nothing calls is deleted.

With --deps the graph comes from the compiler instead of the #include lines:
the headers each compiled source of a Ninja build read (`ninja -t deps`),
nested ones included, so a header that pulls in a higher layer is caught
where the source-text check sees only the first step, and a console source
that reaches a project header through embed.h (which includes only standard
headers) is caught too, as is a datatype source that reads an evaluator
header other than services.h and the call-back entry it offers, and a GUI
source that reads one other than callback.h.
"""
import collections
import os
import re
import subprocess
import sys

# Lowest first. Folders of one layer may include each other.
LAYERS = [
    ["runtime/core", "runtime/text", "runtime/codecs", "runtime/os"],
    ["runtime/datatypes", "runtime/evaluator", "runtime/natives", "runtime/io"],
    ["runtime/startup"],
    ["gui/backend/text"],
    ["gui/backend/draw"],
    ["gui/backend", "gui/backend/gtk"],
    ["console"],
]
# Folders of Kiv source only (the GUI engine, the GUI console); a folder
# holding C++ that no layer names fails the check.
SCRIPT_FOLDERS = {"gui/engine", "console/gui"}
RANK = {folder: rank for rank, layer in enumerate(LAYERS) for folder in layer}
CONSOLE_MAY_INCLUDE = {"runtime/startup/embed.h", "gui/backend/gui.h"}
# The GUI console's routines work on values as the GUI's own routines do: the
# one console file that may include any layer below it.
CONSOLE_ROUTINES = {"console/routines.cpp"}
# The datatypes reach the evaluator through one header, which offers the
# call-back entry with the rest.
DATATYPES_MAY_INCLUDE = {"runtime/evaluator/services.h"}
DATATYPES_MAY_READ = DATATYPES_MAY_INCLUDE | {"runtime/evaluator/callback.h"}
# The GUI calls Kiv code through the call-back entry and reaches the
# evaluator through nothing else, with these files excepted for now:
GUI_FOLDERS = {"gui/backend", "gui/backend/text", "gui/backend/draw", "gui/backend/gtk"}
GUI_MAY_INCLUDE = {"runtime/evaluator/callback.h"}
GUI_EVALUATOR_EXCEPTIONS = {
    # the draw native, a native like the runtime's own, reads their helpers
    ("gui/backend/draw_image.cpp", "runtime/evaluator/natives.h"),
    # show and the face routines apply actions to face values
    ("gui/backend/view_routines.cpp", "runtime/evaluator/actions.h"),
}
# The toolkit module: only its own files include its headers.
TOOLKIT_MODULE = "gui/backend/gtk"
# The tests' and benchmarks' C++: below these folders, any depth.
TEST_TOPS = ("tests", "bench")
INCLUDE = re.compile(r'\s*#\s*include\s+"([^"]+)"')
STACK_STATE = re.compile(r"\bdetail::state\b|\bstack::detail\b")
STACK_MODULE = {"runtime/evaluator/stack.h", "runtime/evaluator/stack.cpp",
                "tests/runtime/evaluator/stack_test.cpp"}
CPP = (".h", ".cpp", ".c")


def is_test_folder(folder):
    return folder.split("/")[0] in TEST_TOPS


def cpp_folders(root):
    """Every folder of the tree holding C++, build trees and hidden folders
    left out, with the names of its C++ files."""
    for folder, dirs, names in os.walk(root):
        dirs[:] = sorted(d for d in dirs if not d.startswith(".") and
                         not os.path.exists(os.path.join(folder, d, "CMakeCache.txt")))
        files = sorted(n for n in names if n.endswith(CPP))
        if files and folder != root:
            yield os.path.relpath(folder, root), files


def unranked_folders(root):
    """Folders holding C++ that no layer names and that hold no tests: each is
    a failure."""
    for folder, _ in cpp_folders(root):
        if folder not in RANK and folder not in SCRIPT_FOLDERS and not is_test_folder(folder):
            yield folder


def sources(root):
    """(folder, file) for every C++ file of a layer, a test or a benchmark."""
    for folder, files in cpp_folders(root):
        if folder in RANK or is_test_folder(folder):
            for name in files:
                yield folder, os.path.join(folder, name)


def folder_of(path, root):
    """The folder a file of a layer, a test or a benchmark lies in directly,
    or None."""
    folder = os.path.dirname(os.path.relpath(path, root))
    return folder if folder in RANK or is_test_folder(folder) else None


def judge(folder, rel, target, edges, compiled):
    """None when rel (in folder) may include target, else what to add to the
    report ("" for a reach against the layers); counts the edge between two
    layers' folders in edges."""
    to = os.path.dirname(target)
    door = against_doors(folder, rel, target)
    if door:
        return f": {door}"
    if to not in RANK or folder not in RANK:
        return None
    if to != folder:
        edges[(folder, to)] += 1
    return "" if against_layers(folder, rel, to, target, compiled) else None


def against_layers(folder, rel, to, target, compiled):
    """True when rel (in folder) may not include target (in folder to), both
    of a layer. Compiled, the includes nested in the headers count: the
    datatypes read the call-back entry through services.h, and a GUI file
    excepted for an evaluator header reads what that header includes."""
    console_reach = (folder == "console" and to != "console" and target not in CONSOLE_MAY_INCLUDE
                     and rel not in CONSOLE_ROUTINES)
    evaluator_reach = (folder == "runtime/datatypes" and to == "runtime/evaluator" and
                       target not in (DATATYPES_MAY_READ if compiled else DATATYPES_MAY_INCLUDE))
    excepted = (rel in {f for f, _ in GUI_EVALUATOR_EXCEPTIONS} if compiled
                else (rel, target) in GUI_EVALUATOR_EXCEPTIONS)
    gui_reach = folder in GUI_FOLDERS and to == "runtime/evaluator" and target not in GUI_MAY_INCLUDE and not excepted
    return RANK[to] > RANK[folder] or console_reach or evaluator_reach or gui_reach


def against_doors(folder, rel, target):
    """Why an include of target from rel (in folder) passes a door it may not,
    or None: the reaches every folder is checked for, whatever its layer."""
    to = os.path.dirname(target)
    if to == TOOLKIT_MODULE and folder != TOOLKIT_MODULE:
        return "enters the toolkit module past its Services door"
    if is_test_folder(folder) and to.split("/")[0] == "console":
        return "reaches into the console"
    return None


def compiled_edges(build, root):
    """(source folder, header folder, source, header) for every project header
    that ninja recorded a compiled source reading."""
    out = subprocess.run(["ninja", "-C", build, "-t", "deps"], capture_output=True, text=True,
                         check=True).stdout
    source = None
    for line in out.splitlines():
        if not line.startswith(" "):
            source = None  # a new object: its first dependency is its source
            continue
        path = os.path.normpath(os.path.join(build, line.strip()))
        if source is None:
            source = path
            continue
        a, b = folder_of(source, root), folder_of(path, root)
        if a is not None and b is not None and path.endswith(".h"):
            yield a, b, os.path.relpath(source, root), os.path.relpath(path, root)


def main(argv):
    graph = "--graph" in argv
    args = [a for a in argv if a != "--graph"]
    build = None
    if "--deps" in args:
        at = args.index("--deps")
        build = os.path.abspath(args[at + 1])
        del args[at:at + 2]
    root = os.path.abspath(args[0] if args else os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    if build is not None:
        return check_compiled(build, root, graph)
    edges = collections.Counter()
    against = []
    for folder, rel in sources(root):
        with open(os.path.join(root, rel), encoding="utf-8") as f:
            for number, line in enumerate(f, 1):
                if rel not in STACK_MODULE and STACK_STATE.search(line):
                    against.append(f"{rel}:{number}: touches the evaluator's stack state")
                m = INCLUDE.match(line)
                if not m:
                    continue
                target = m.group(1)
                why = judge(folder, rel, target, edges, compiled=False)
                if why is not None:
                    against.append(f"{rel}:{number}: includes {target}{why}")
    for folder in unranked_folders(root):
        against.append(f"{folder}: a folder of C++ no layer names")
    if graph:
        for (a, b), n in sorted(edges.items()):
            print(f"{a:20} -> {b:20} {n:4}")
    for line in against:
        print(line)
    print(f"{len(against)} includes against the layer direction or stack state touched")
    unused = unused_functions(root)
    for line in unused:
        print(line)
    print(f"{len(unused)} functions declared in a header and named nowhere else")
    return 1 if against or unused else 0


def check_compiled(build, root, graph):
    edges = collections.Counter()
    against = set()
    for a, b, source, header in compiled_edges(build, root):
        why = judge(a, source, header, edges, compiled=True)
        if why is not None:
            against.add(f"{source}: reads {header}{why}")
    if graph:
        for (a, b), n in sorted(edges.items()):
            print(f"{a:20} -> {b:20} {n:4}")
    for line in sorted(against):
        print(line)
    print(f"{len(against)} compiled includes against the layer direction")
    return 1 if against else 0


# --- Functions nothing calls ---------------------------------------------------
# Every function a header declares must be named somewhere else in the tree (a
# caller, a table, a test), beyond its own declaration and definition. The
# check reads names, not types: an overload or a member of the same name
# elsewhere counts as a use, so it misses some dead code but never calls a
# live function dead.
UNUSED_SCAN = ["runtime", "gui", "console", "tests", "bench", "tools", "library"]
COMMENT = re.compile(r"//[^\n]*|/\*.*?\*/", re.S)
STRING_LITERAL = re.compile(r'"(?:\\.|[^"\\\n])*"')
NOT_A_NAME = {"if", "while", "for", "switch", "return", "sizeof", "static_assert", "decltype", "alignof",
              "alignas", "noexcept", "catch", "defined", "operator", "requires", "explicit", "throw", "new",
              "delete", "case", "else", "static_cast", "reinterpret_cast", "const_cast", "typeid", "main"}
DECLARATION = re.compile(
    r"(?:^|[;{}])\s*((?:template\s*<[^;{}]*?>\s*)?[\w:<>,\s*&\[\]]+?[\s*&>])([A-Za-z_]\w*)\s*\(", re.M)
# the word before a name that makes `word name(` a call, not a declaration
CALL_LEAD = {"return", "else", "new", "throw", "case", "co_return", "not", "and", "or"}


def declared_functions(text):
    for m in DECLARATION.finditer(text):
        lead, name = m.group(1), m.group(2)
        words = lead.split()
        if (name in NOT_A_NAME or name.isupper() or not words or "=" in lead or "(" in lead or
                words[-1] in CALL_LEAD or lead.rstrip().endswith(("&&", "||"))):
            continue
        yield name


def unused_functions(root):
    texts = {}
    for top in UNUSED_SCAN:
        for folder, dirs, names in os.walk(os.path.join(root, top)):
            for name in names:
                if name.endswith((".h", ".cpp", ".c", ".kiv", ".py", ".txt", ".cmake", ".table")):
                    rel = os.path.relpath(os.path.join(folder, name), root)
                    with open(os.path.join(root, rel), encoding="utf-8", errors="replace") as f:
                        text = f.read()
                    if name.endswith((".h", ".cpp", ".c")):
                        text = STRING_LITERAL.sub('""', COMMENT.sub(" ", text))
                    texts[rel] = text
    declared = collections.defaultdict(set)
    for rel, text in texts.items():
        if rel.endswith(".h") and not rel.startswith(("tests/", "bench/")):
            for name in declared_functions(text):
                declared[name].add(rel)
    found = []
    for name, headers in sorted(declared.items()):
        word = re.compile(r"\b" + re.escape(name) + r"\b")
        definition = re.compile(r"(\w+|[^&|\s]>|[^&|\s]\*|[^&\s]&)\s+(?:\w+::)*" + re.escape(name) + r"\s*\(")
        uses = 0
        for rel, text in texts.items():
            n = len(word.findall(text))
            if n and rel.endswith((".h", ".cpp", ".c")):
                n -= sum(1 for m in definition.finditer(text) if m.group(1) not in CALL_LEAD)
            uses += max(n, 0)
            if uses:
                break
        if not uses:
            found.extend(f"{header}: {name} is declared but named nowhere else" for header in sorted(headers))
    return found


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

#!/usr/bin/env python3
"""The layer test catches each kind of reach it is for, in a small tree of
its own: a clean tree passes, and each faulty include or folder added to it
is named."""
import os
import subprocess
import sys
import tempfile

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "check_layers.py")

# A clean tree: one file in a few layers, a test and a benchmark; each
# function is declared in a header and called elsewhere.
CLEAN = {
    "runtime/core/cell.h": "#pragma once\nint cell_size();\n",
    "runtime/core/cell.cpp": '#include "runtime/core/cell.h"\nint cell_size() { return 16; }\n',
    "gui/backend/toolkit.h": '#pragma once\n#include "runtime/core/cell.h"\n',
    "gui/backend/gtk/native.h": "#pragma once\n",
    "gui/backend/gtk/base.cpp": '#include "gui/backend/gtk/native.h"\n#include "gui/backend/toolkit.h"\n',
    "console/main.cpp": '#include "gui/backend/gui.h"\nint main() { return cell_size(); }\n',
    "tests/runtime/core/cell_test.cpp": '#include "runtime/core/cell.h"\n#include "gui/backend/toolkit.h"\n',
    "bench/runtime/cell_bench.cpp": '#include "runtime/core/cell.h"\n',
}

# (file, line added, what the report must name)
FAULTS = [
    ("runtime/core/cell.cpp", '#include "runtime/datatypes/block.h"', "runtime/core/cell.cpp:3: includes runtime/datatypes/block.h"),
    ("gui/backend/gtk/base.cpp", '#include "console/host.h"', "gui/backend/gtk/base.cpp:3: includes console/host.h"),
    ("gui/backend/toolkit.h", '#include "gui/backend/gtk/native.h"', "enters the toolkit module"),
    ("gui/backend/toolkit.h", '#include "runtime/evaluator/interpreter.h"', "gui/backend/toolkit.h:3: includes runtime/evaluator/interpreter.h"),
    ("tests/runtime/core/cell_test.cpp", '#include "console/host.h"', "reaches into the console"),
    ("bench/runtime/cell_bench.cpp", '#include "gui/backend/gtk/native.h"', "enters the toolkit module"),
    ("tests/runtime/core/cell_test.cpp", "int f() { return stack::detail::state.top; }", "touches the evaluator's stack state"),
    ("tools/helper/helper.cpp", "int g();", "tools/helper: a folder of C++ no layer names"),
    ("runtime/core/cell.h", "int nobody_calls();", "nobody_calls is declared but named nowhere else"),
]


def write_tree(root, extra=None):
    files = dict(CLEAN)
    if extra:
        path, line, _ = extra
        files[path] = files.get(path, "") + line + "\n"
    for rel, text in files.items():
        os.makedirs(os.path.join(root, os.path.dirname(rel)), exist_ok=True)
        with open(os.path.join(root, rel), "w", encoding="utf-8") as f:
            f.write(text)


def run(root):
    p = subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True)
    return p.returncode, p.stdout


def main():
    failures = []
    with tempfile.TemporaryDirectory() as root:
        write_tree(root)
        code, out = run(root)
        if code != 0:
            failures.append(f"the clean tree fails:\n{out}")
    for fault in FAULTS:
        with tempfile.TemporaryDirectory() as root:
            write_tree(root, fault)
            code, out = run(root)
            if code != 1 or fault[2] not in out:
                failures.append(f"{fault[0]} + {fault[1]!r}: expected {fault[2]!r}, got status {code}:\n{out}")
    for line in failures:
        print(line)
    print(f"{len(FAULTS) + 1 - len(failures)} of {len(FAULTS) + 1} cases as expected")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Finds file-local functions that two files of one compile batch both define.

A target's sources compile in batches, each batch as one unit. Two files
that define a file-local function of the same name with the same parameters
fail to compile; with different parameters they compile, and a call in one
file may then bind to the other file's function. This lists every such pair.

Usage: check_unity_batches.py <build folder>
Exit status: 0 when none is found, 1 when some are, 2 on a usage error.
"""
import pathlib
import re
import sys
from collections import defaultdict


def strip_code(text):
    """The text with comments, string and character literals blanked out."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            i = n if j < 0 else j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            i = n if j < 0 else j + 2
            out.append(" ")
        elif c == "R" and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            open_paren = text.find("(", i + 2)
            delim = text[i + 2:open_paren]
            end = text.find(")" + delim + '"', open_paren)
            i = n if end < 0 else end + len(delim) + 2
            out.append('""')
        elif c == '"' or (c == "'" and not (i > 0 and text[i - 1].isalnum())):
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            i = j + 1
            out.append(c + c)
        elif c == "#" and (i == 0 or text[i - 1] == "\n"):
            # A preprocessor line, with its continuations.
            j = i
            while True:
                j = text.find("\n", j)
                if j < 0 or text[j - 1] != "\\":
                    break
                j += 1
            i = n if j < 0 else j
        else:
            out.append(c)
            i += 1
    return "".join(out)


def file_local_functions(path):
    """(namespace path, name) of each function the file defines with
    internal linkage: inside an unnamed namespace, or static at namespace
    scope."""
    code = strip_code(path.read_text(errors="replace"))
    found = set()
    # Open blocks: the names a namespace block opens ("" for an unnamed
    # one), or None for any other block.
    scopes = []
    head_start = 0
    for i, c in enumerate(code):
        if c == ";":
            head_start = i + 1
        elif c == "{":
            head = code[head_start:i]
            at_namespace_scope = all(s is not None for s in scopes)
            m = re.search(r"\bnamespace\s*([\w:]*)\s*$", head)
            if m and at_namespace_scope:
                scopes.append(m.group(1).split("::") if m.group(1) else [""])
            else:
                if at_namespace_scope:
                    names = [n for s in scopes for n in s]
                    name = function_name(head)
                    local = "" in names or re.match(r"\s*(?:template\s*<[^{]*>\s*)?static\b", head)
                    if name and local:
                        found.add(("::".join(n for n in names if n), name))
                scopes.append(None)
            head_start = i + 1
        elif c == "}":
            if scopes:
                scopes.pop()
            head_start = i + 1
    return found


def function_name(head):
    """The name of the function a definition head introduces, if it is one."""
    head = head.strip()
    if not head or re.match(r"(?:template\s*<.*>\s*)?(?:struct|class|union|enum)\b", head, re.S):
        return None
    if re.search(r"\boperator\b", head):
        return None  # operators overload by type, as meant
    depth = 0
    for k, ch in enumerate(head):
        if ch in "<[":
            depth += 1
        elif ch in ">]":
            depth -= 1
        elif ch == "=" and depth == 0:
            return None  # a variable (a lambda, an initialiser)
        elif ch == "(" and depth == 0:
            before = head[:k].rstrip()
            m = re.search(r"([A-Za-z_]\w*)$", before)
            if not m or m.group(1) in {"if", "for", "while", "switch", "catch", "return", "sizeof", "decltype"}:
                return None
            if re.fullmatch(r"[A-Z][A-Z0-9_]*", m.group(1)):
                return None  # a macro such as TEST
            if "::" in before[max(0, m.start() - 2):m.start()]:
                return None  # a member or namespace member defined out of line
            return m.group(1)
    return None


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip().splitlines()[-2], file=sys.stderr)
        return 2
    build = pathlib.Path(argv[1])
    batches = sorted(b for pattern in ("unity_*_cxx.cxx", "unity_*_c.c")
                     for b in build.glob(f"**/CMakeFiles/*/Unity/{pattern}"))
    clashes = 0
    for batch in batches:
        sources = re.findall(r'#include "([^"]+)"', batch.read_text())
        owners = defaultdict(list)
        for source in sources:
            for key in file_local_functions(pathlib.Path(source)):
                owners[key].append(source)
        for (namespace, name), files in sorted(owners.items()):
            if len(files) > 1:
                clashes += 1
                where = f"{namespace}::" if namespace else ""
                print(f"{batch.relative_to(build)}: {where}{name} is defined in " + " and ".join(files))
    print(f"{len(batches)} batches checked, {clashes} shared file-local name(s)")
    return 1 if clashes else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

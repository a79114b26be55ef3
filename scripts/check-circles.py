#!/usr/bin/env python3
"""Checks that no files of the house call each other in a loop.

Reads the object files of a built tree with nm (binutils): every global symbol
an object leaves undefined and another object defines is a call (or a use of
its data, its vtable or its type information) from the first file to the
second. The files of the house are the project's own sources: objects of
tests, fuzz targets, benchmarks and the testbed (any folder of that name in
their path), code generated into the build tree, and objects whose source is
gone (left behind by a rename) are not read.

A circle is a set of two or more files each of which reaches the others
through such calls (a strongly connected part of the graph). Each circle is
reported with every call between its files and the symbols on it; then the
check fails (status 1). Status 2: the tree is not built (an object of the
house that its build system lists is missing, or there is none), or nm
failed.

    check-circles.py BUILD_TREE

A file is named by its source path from the top of the source tree (read from
the tree's CMakeCache.txt); an object outside CMake's layout by its path in
the tree. Inline functions compiled into their callers leave no trace in the
objects, so calls through them are not seen.
"""

import os
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

EXCLUDED_FOLDERS = {"tests", "fuzz", "bench", "testbed"}
DEFINED = set("TDBRVWGSCui")  # global definitions (and weak ones: V, W)
WEAK = set("VW")
UNDEFINED = set("Uw")
SHOWN_SYMBOLS = 6  # symbols shown per call; the rest are counted


def source_top(tree):
    """The source tree of a CMake build tree, or None."""
    try:
        with open(os.path.join(tree, "CMakeCache.txt"), encoding="utf-8", errors="replace") as cache:
            for line in cache:
                if line.startswith("CMAKE_HOME_DIRECTORY:"):
                    return line.split("=", 1)[1].strip()
    except OSError:
        pass
    return None


def ninja_paths(text):
    """The paths of a Ninja line, "$ " and "$:" unescaped."""
    return [part.replace("\0", " ").replace("\1", ":") for part in text.replace("$ ", "\0").replace("$:", "\1").split()]


def compiled_sources(tree):
    """Object -> source of every compilation the build system of the tree
    knows (Ninja's build.ninja, or the Makefiles' build.make of each target);
    None when the tree has neither."""
    found = {}
    ninja = os.path.join(tree, "build.ninja")
    if os.path.isfile(ninja):
        with open(ninja, encoding="utf-8", errors="replace") as rules:
            for line in rules:
                if not line.startswith("build "):
                    continue
                outputs, sep, inputs = line[len("build ") :].partition(": ")
                targets, words = ninja_paths(outputs), ninja_paths(inputs)
                if sep and len(targets) == 1 and targets[0].endswith(".o") and len(words) >= 2:
                    if "_COMPILER__" in words[0]:
                        found[os.path.join(tree, targets[0])] = os.path.join(tree, words[1])
        return found
    makefiles = []
    for root, dirs, files in os.walk(tree):
        if os.path.basename(root).endswith(".dir") and "build.make" in files:
            makefiles.append(os.path.join(root, "build.make"))
    if not makefiles:
        return None
    for makefile in makefiles:
        with open(makefile, encoding="utf-8", errors="replace") as rules:
            for line in rules:
                target, sep, source = line.rstrip("\n").partition(": ")
                # The compilation's own rule names the source by its full path.
                if sep and target.endswith(".o") and os.path.isabs(source) and " " not in source:
                    found[os.path.join(tree, target)] = source
    return found


def house_files(tree):
    """Object -> the name of the house's file it was compiled from, and the
    objects of house files that the build system lists but are not built."""
    top = source_top(tree)
    sources = compiled_sources(tree)
    if sources is None:
        # Objects outside a CMake tree: each is named by its path in the tree.
        sources = {}
        for root, dirs, files in os.walk(tree):
            for name in files:
                if name.endswith(".o"):
                    obj = os.path.join(root, name)
                    sources[obj] = obj[: -len(".o")]
        top = tree
    named, missing = {}, []
    for obj, source in sources.items():
        source = os.path.normpath(source)
        if top is None:
            continue
        if os.path.commonpath([source, tree]) == tree and top != tree:
            continue  # generated into the build tree
        name = os.path.relpath(source, top)
        if name.startswith(".."):
            continue  # outside the source tree
        if any(part in EXCLUDED_FOLDERS for part in name.split(os.sep)):
            continue
        if os.path.isfile(obj):
            named[obj] = name
        else:
            missing.append(name)
    return named, sorted(missing)


def read_symbols(paths):
    """(path, kind, symbol) of every global symbol in the objects, one nm run."""
    run = subprocess.run(["nm", "-A", *paths], capture_output=True, text=True)
    if run.returncode != 0:
        raise RuntimeError(run.stderr.strip() or "nm ended with status %d" % run.returncode)
    found = []
    for line in run.stdout.splitlines():
        path, sep, rest = line.partition(":")
        fields = rest.split()
        if sep and len(fields) >= 2:
            found.append((path, fields[-2], fields[-1]))
    return found


def demangle(symbols):
    try:
        run = subprocess.run(["c++filt"], input="\n".join(symbols), capture_output=True, text=True)
        names = run.stdout.split("\n")
        if run.returncode == 0 and len(names) >= len(symbols):
            return dict(zip(symbols, names))
    except OSError:
        pass
    return {symbol: symbol for symbol in symbols}


def circles(edges, nodes):
    """The strongly connected parts of two or more nodes (Tarjan, without recursion)."""
    index, low, on_stack, stack, found = {}, {}, set(), [], []
    counter = 0
    for start in sorted(nodes):
        if start in index:
            continue
        work = [(start, iter(sorted(edges.get(start, ()))))]
        index[start] = low[start] = counter
        counter += 1
        stack.append(start)
        on_stack.add(start)
        while work:
            node, successors = work[-1]
            advanced = False
            for succ in successors:
                if succ not in index:
                    index[succ] = low[succ] = counter
                    counter += 1
                    stack.append(succ)
                    on_stack.add(succ)
                    work.append((succ, iter(sorted(edges.get(succ, ())))))
                    advanced = True
                    break
                if succ in on_stack:
                    low[node] = min(low[node], index[succ])
            if advanced:
                continue
            work.pop()
            if work:
                parent = work[-1][0]
                low[parent] = min(low[parent], low[node])
            if low[node] == index[node]:
                part = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    part.append(member)
                    if member == node:
                        break
                if len(part) > 1:
                    found.append(sorted(part))
    return sorted(found)


def main(argv):
    if len(argv) != 2:
        print("usage: check-circles.py BUILD_TREE", file=sys.stderr)
        return 2
    tree = os.path.abspath(argv[1])
    file_by_object, missing = house_files(tree)
    if missing:
        print("circles: %d files of the house are not compiled in %s yet (%s...): build the tree first"
              % (len(missing), tree, ", ".join(missing[:3])))
        return 2
    if not file_by_object:
        print("circles: no object file of the house under %s (is the tree built?)" % tree)
        return 2

    paths = sorted(file_by_object)
    chunks = [paths[i : i + 64] for i in range(0, len(paths), 64)]
    try:
        with ThreadPoolExecutor(max_workers=min(8, os.cpu_count() or 1)) as pool:
            results = list(pool.map(read_symbols, chunks))
    except (OSError, RuntimeError) as error:
        print("circles: nm failed: %s" % error)
        return 2

    strong, weak, uses = {}, {}, {}
    for found in results:
        for path, kind, symbol in found:
            name = file_by_object[path]
            if kind in UNDEFINED:
                uses.setdefault(name, set()).add(symbol)
            elif kind in DEFINED:
                (weak if kind in WEAK else strong).setdefault(symbol, set()).add(name)

    # A symbol used by one file goes to the files that define it; an inline
    # function or template emitted weakly by several files belongs to none.
    edges = {}  # caller -> callee -> symbols
    for name, symbols in uses.items():
        for symbol in symbols:
            owners = strong.get(symbol) or weak.get(symbol, set())
            if symbol not in strong and len(owners) != 1:
                continue
            for owner in owners:
                if owner != name:
                    edges.setdefault(name, {}).setdefault(owner, set()).add(symbol)

    files = set(file_by_object.values())
    found = circles({caller: set(callees) for caller, callees in edges.items()}, files)
    calls = sum(len(callees) for callees in edges.values())
    if not found:
        print("circles: none among %d files (%d calls between files)" % (len(files), calls))
        return 0

    shown = sorted({symbol for part in found for a in part for b in part for symbol in edges.get(a, {}).get(b, ())})
    readable = demangle(shown)
    print("circles: %d circle%s of files that call each other:" % (len(found), "" if len(found) == 1 else "s"))
    for part in found:
        print("circle: " + ", ".join(part))
        members = set(part)
        for caller in part:
            for callee in sorted(set(edges.get(caller, {})) & members):
                names = sorted(readable[symbol] for symbol in edges[caller][callee])
                more = len(names) - SHOWN_SYMBOLS
                listed = "; ".join(names[:SHOWN_SYMBOLS]) + ("; and %d more" % more if more > 0 else "")
                print("  %s -> %s: %s" % (caller, callee, listed))
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))

#!/usr/bin/env python3
"""Include fences: every quoted #include of the C++ sources must stay inside
the layers the build links.

    include_fences.py --source DIR --fences FILE [--stamp FILE]

FILE is written by the build (CMakeLists.txt, `tavilund_fence`): one line a
fence and one a target, tab-separated,

    fence   FOLDER  LEVEL|-  LINK[,LINK...]|-  [transparent]
    target  NAME    DEP[,DEP...]|-
    allow   FILE    HEADER

A FOLDER may also name a single file. An allow line lets FILE include HEADER
(as written in its #include) wherever FILE is checked: a crossing the build
knows of and keeps.

A file belongs to the fence of the longest folder holding it. A fence sees
the levels of every target its links reach (their transitive dependencies,
themselves included). A file may include a header of another fence only when
that fence's level is among those its own fence sees, so no include runs up
the layers or sideways to an area that is not linked. A header in a `detail`
folder is internal: only files of its own fence and of fences on its level
(the area's own tests) include it. A transparent fence (header-only test
fixtures) has no level of its own: its includes are checked for each fence
that includes it, as if they were written there. A fence without links is not
built in this configuration and is not checked.

Exit status 0 when every include stays inside its fence (the stamp file, if
given, is then written), 1 with one line per crossing on stderr, 2 when the
fence file or a source file cannot be read or a source file has no fence.
"""

from __future__ import annotations

import argparse
import os
import re
import sys
from dataclasses import dataclass, field

INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*"([^"]+)"', re.MULTILINE)
SOURCE_SUFFIXES = (".cpp", ".hpp", ".h", ".cc", ".ipp")


@dataclass
class Fence:
    folder: str  # relative to the source tree, "/"-separated, no trailing "/"
    level: str | None
    links: list[str]
    transparent: bool
    sees: set[str] = field(default_factory=set)

    @property
    def built(self) -> bool:
        return bool(self.links) or self.transparent


class FenceError(Exception):
    pass


def read_fences(path: str) -> tuple[list[Fence], dict[str, list[str]], set[tuple[str, str]]]:
    fences: list[Fence] = []
    deps: dict[str, list[str]] = {}
    allowed: set[tuple[str, str]] = set()
    try:
        with open(path, encoding="utf-8") as f:
            lines = f.read().splitlines()
    except OSError as e:
        raise FenceError(f"cannot read {path}: {e.strerror}") from e
    split = lambda v: [] if v == "-" else [x for x in v.split(",") if x]
    for n, line in enumerate(lines, 1):
        if not line.strip():
            continue
        cols = line.split("\t")
        if cols[0] == "fence" and len(cols) in (4, 5):
            level = None if cols[2] == "-" else cols[2]
            transparent = len(cols) == 5 and cols[4] == "transparent"
            fences.append(Fence(cols[1].strip("/"), level, split(cols[3]), transparent))
        elif cols[0] == "target" and len(cols) == 3:
            deps[cols[1]] = split(cols[2])
        elif cols[0] == "allow" and len(cols) == 3:
            allowed.add((cols[1].strip("/"), cols[2]))
        else:
            raise FenceError(f"{path}:{n}: not a fence or target line")
    return fences, deps, allowed


def closure(starts: list[str], deps: dict[str, list[str]]) -> set[str]:
    seen: set[str] = set()
    todo = list(starts)
    while todo:
        t = todo.pop()
        if t in seen:
            continue
        seen.add(t)
        todo.extend(deps.get(t, []))
    return seen


class Checker:
    def __init__(
        self, source: str, fences: list[Fence], deps: dict[str, list[str]], allowed: set[tuple[str, str]] = set()
    ):
        self.source = os.path.abspath(source)
        self.allowed = allowed
        # Longest folder first: a file belongs to the deepest fence holding it.
        self.fences = sorted(fences, key=lambda f: len(f.folder), reverse=True)
        for f in self.fences:
            f.sees = closure(f.links, deps)
        self.crossings: list[str] = []
        self.include_cache: dict[str, list[tuple[int, str]]] = {}
        self.checked: set[tuple[str, str]] = set()

    def rel(self, path: str) -> str:
        return os.path.relpath(path, self.source).replace(os.sep, "/")

    def fence_of(self, rel: str) -> Fence | None:
        for f in self.fences:
            if rel == f.folder or rel.startswith(f.folder + "/"):
                return f
        return None

    def includes(self, rel: str) -> list[tuple[int, str]]:
        if rel not in self.include_cache:
            try:
                with open(os.path.join(self.source, rel), encoding="utf-8") as f:
                    text = f.read()
            except (OSError, UnicodeDecodeError) as e:
                raise FenceError(f"cannot read {rel}: {e}") from e
            found = []
            for m in INCLUDE.finditer(text):
                found.append((text.count("\n", 0, m.start()) + 1, m.group(1)))
            self.include_cache[rel] = found
        return self.include_cache[rel]

    def resolve(self, including: str, name: str) -> str | None:
        # As the compiler looks: the including file's folder, then the
        # include roots (src/, then tests/ for the test code).
        roots = [os.path.dirname(including), "src"]
        if not including.startswith("src/"):
            roots.append("tests")
        for root in roots:
            candidate = os.path.normpath(os.path.join(self.source, root, name))
            if os.path.isfile(candidate):
                return self.rel(candidate)
        return None  # a system, library or generated header

    def check_file(self, rel: str, ctx: Fence, chain: tuple[str, ...] = ()) -> None:
        if (rel, ctx.folder) in self.checked:
            return
        self.checked.add((rel, ctx.folder))
        own = self.fence_of(rel)
        for line, name in self.includes(rel):
            target = self.resolve(rel, name)
            if target is None:
                continue
            theirs = self.fence_of(target)
            if theirs is None:
                raise FenceError(f"{target} lies in no fence (register its folder with tavilund_fence)")
            if theirs.transparent:
                self.check_file(target, ctx, (f"{rel}:{line}",) + chain)
                continue
            if theirs is own or theirs is ctx or (rel, name) in self.allowed:
                continue
            where = " via ".join((f"{rel}:{line}",) + chain)
            if theirs.level is None or theirs.level not in ctx.sees:
                self.crossings.append(
                    f"{where}: includes {name} ({theirs.folder}), which {ctx.folder} does not build on"
                )
                continue
            inner = target[len(theirs.folder) + 1 :]
            if "detail" in inner.split("/")[:-1] and theirs.level != ctx.level:
                self.crossings.append(
                    f"{where}: includes {name}, a header internal to {theirs.folder}"
                )

    def run(self) -> None:
        for top in sorted({f.folder.split("/")[0] for f in self.fences}):
            for dirpath, dirnames, filenames in os.walk(os.path.join(self.source, top)):
                dirnames[:] = sorted(d for d in dirnames if d != "node_modules" and not d.startswith("."))
                for name in sorted(filenames):
                    if not name.endswith(SOURCE_SUFFIXES):
                        continue
                    rel = self.rel(os.path.join(dirpath, name))
                    fence = self.fence_of(rel)
                    if fence is None:
                        raise FenceError(f"{rel} lies in no fence (register its folder with tavilund_fence)")
                    if fence.built and not fence.transparent:
                        self.check_file(rel, fence)


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--source", required=True, help="the source tree")
    parser.add_argument("--fences", required=True, help="the fence file the build wrote")
    parser.add_argument("--stamp", help="written when every include stays inside its fence")
    args = parser.parse_args(argv)
    try:
        fences, deps, allowed = read_fences(args.fences)
        checker = Checker(args.source, fences, deps, allowed)
        checker.run()
    except FenceError as e:
        print(f"include fences: {e}", file=sys.stderr)
        return 2
    if checker.crossings:
        for c in checker.crossings:
            print(f"include fences: {c}", file=sys.stderr)
        print(f"include fences: {len(checker.crossings)} include(s) cross a fence", file=sys.stderr)
        return 1
    if args.stamp:
        with open(args.stamp, "w", encoding="utf-8") as f:
            f.write("ok\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

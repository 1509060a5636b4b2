#!/usr/bin/env python3
"""Checks that no include under src/ points up the layers: python3 tools/check_layers.py [ROOT]

A file may include its own layer and the layers below it. Exits 1 and names every include that
points up, and every file under src/ that belongs to no layer.
"""

import pathlib
import re
import sys

# Top down; the names are folders or file stems directly under src/.
LAYERS = [
    {"module", "interrupt"},
    {"runner"},
    {"output"},
    {"monte_carlo"},
    {"calculators"},
    {"lattice"},
    {"spin", "config", "logging"},
    {"text", "run_error", "utf8", "threads", "physical_memory"},
]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
PYTHON_H = re.compile(r'^\s*#\s*include\s+[<"]Python\.h[>"]', re.MULTILINE)


def unit(src: pathlib.Path, path: pathlib.Path) -> str:
    """The folder of a file under src/, or the stem of a file directly in src/."""
    parts = path.relative_to(src).parts
    return parts[0] if len(parts) > 1 else path.name.split(".")[0]


def layer(name: str):
    return next((i for i, names in enumerate(LAYERS) if name in names), None)


def problems(root: pathlib.Path) -> list[str]:
    src = root / "src"
    found = []
    for path in sorted(src.rglob("*.[ch]pp")):
        own = unit(src, path)
        if layer(own) is None:
            found.append(f"{path.relative_to(root)}: '{own}' belongs to no layer")
            continue
        text = path.read_text(encoding="utf-8")
        for target in INCLUDE.findall(text):
            resolved = (path.parent / target) if (path.parent / target).exists() else src / target
            if not resolved.exists():
                continue  # a library header
            other = unit(src, resolved.resolve())
            if layer(other) is not None and layer(other) < layer(own):
                found.append(f'{path.relative_to(root)}: includes "{target}" ({other}, above {own})')
        if PYTHON_H.search(text) and path.name != "module.cpp":
            found.append(f"{path.relative_to(root)}: only src/module.cpp may include Python.h")
    return found


def main() -> int:
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parent.parent)
    found = problems(root.resolve())
    for line in found:
        print(line)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())

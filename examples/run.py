"""Runs one configuration file through the module: python3 examples/run.py CONFIG.toml

Relative paths inside the configuration (structure file, results table, snapshot directory)
are taken from the configuration file's folder. Every key of a configuration and everything a
run writes: docs/configuration.md.
"""

import os
import sys
import tomllib

import _tarnuq


def main() -> int:
    path = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "examples/ising_square.toml")
    with open(path, encoding="utf-8") as f:
        content = f.read()
    os.chdir(os.path.dirname(path))
    try:
        _tarnuq.run_from_py(content)
    except ValueError as e:
        print(f"run failed: {e}", file=sys.stderr)
        return 1
    savefile = tomllib.loads(content).get("output", {}).get("savefile", "result.txt")
    print(f"results table: {os.path.abspath(savefile)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())

"""Runs one configuration file through the module: python3 examples/run.py CONFIG.toml"""

import os
import sys

import _tarnuq


def main() -> int:
    path = sys.argv[1] if len(sys.argv) > 1 else "examples/ising_square.toml"
    with open(path, encoding="utf-8") as f:
        content = f.read()
    # Paths inside the configuration (structure files) are relative to the config's folder.
    os.chdir(os.path.dirname(os.path.abspath(path)))
    try:
        _tarnuq.run_from_py(content)
    except ValueError as e:
        print(f"run failed: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

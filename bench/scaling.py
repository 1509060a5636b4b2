"""Wall time of whole runs: independent temperatures across threads, and parallel tempering.

    PYTHONPATH=build python3 bench/scaling.py [repeats]

Each figure is the median of `repeats` rounds (default 3), every case run once per round;
TARNUQ_SCALING_EQUILIBRATION and TARNUQ_SCALING_MEASUREMENT set the sweeps (300 and 700).
Prints the three ratios that must hold:
- 8 temperatures on 8 threads against 1 on 1, next to the same ratio of the yardstick's plain
  threaded loop (../shared/bench/tight_kernel.cpp, or TARNUQ_YARDSTICK; skipped when missing):
  ours over the yardstick's within 1.1;
- parallel tempering at pt_interval 10 and 100 against independent temperatures: within 1.3;
- 16 temperatures on 16 threads against 16 on 8 threads: within 1.1 (more threads than cores
  must cost nothing on a machine of 8 cores).
"""

import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

import _tarnuq

SIZE = 32
EQUILIBRATION = int(os.environ.get("TARNUQ_SCALING_EQUILIBRATION", 300))
MEASUREMENT = int(os.environ.get("TARNUQ_SCALING_MEASUREMENT", 700))

CONFIG = """
[grid]
dimensions = [{size}, {size}, {size}]
sublattices = 1
spin_magnitudes = [1.0]
periodic_boundary = [true, true, true]

[simulation]
model = "heisenberg"
algorithm = "metropolis"
initial_state = "z"
equilibration_steps = {equilibration}
measurement_steps = {measurement}
temperatures = {temperatures}
num_threads = {threads}
pt_interval = {pt}
boltzmann_constant = 1.0

[output]
savefile = "result.txt"
energy = true
magnetization_abs = true
progress_bar = false
progress_log_interval = 1000000

[[exchange]]
from_sublattice = 0
to_sublattice = 0
offsets = [[1,0,0],[-1,0,0],[0,1,0],[0,-1,0],[0,0,1],[0,0,-1]]
strength = 1.0
"""


def temperatures(n):
    return str([1.0 + 0.1 * i for i in range(n)])


def timed(run):
    start = time.perf_counter()
    run()
    return time.perf_counter() - start


def ours(n, threads, pt):
    """A function that times one run; its log lines go to /dev/null."""
    text = CONFIG.format(size=SIZE, equilibration=EQUILIBRATION, measurement=MEASUREMENT,
                         temperatures=temperatures(n), threads=threads, pt=pt)

    def run():
        sys.stdout.flush()
        saved = os.dup(1)
        null = os.open(os.devnull, os.O_WRONLY)
        os.dup2(null, 1)
        try:
            return timed(lambda: _tarnuq.run_from_py(text))
        finally:
            os.dup2(saved, 1)
            os.close(saved)
            os.close(null)

    return run


def yardstick_program(workdir):
    """The yardstick built into `workdir`, or None when its source is not there."""
    repo = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    source = os.environ.get("TARNUQ_YARDSTICK",
                            os.path.join(repo, "..", "shared", "bench", "tight_kernel.cpp"))
    if not os.path.isfile(source):
        return None
    program = os.path.join(workdir, "tight_kernel")
    subprocess.run(["g++", "-O3", "-march=native", "-std=c++17", "-pthread", source, "-o",
                    program], check=True)
    return program


def yardstick(program, n, threads):
    """A function that gives the wall time of the yardstick's n replicas on `threads` threads."""

    def run():
        out = subprocess.run([program, "threads", "heis", str(SIZE), str(threads), str(n),
                              str(EQUILIBRATION + MEASUREMENT), f"range:1.0:{1.0 + 0.1 * (n - 1)}"],
                             check=True, capture_output=True, text=True).stdout
        return float(re.search(r"wall_s=([0-9.]+)", out).group(1))

    return run


def main():
    repeats = int(sys.argv[1]) if len(sys.argv) > 1 else 3
    workdir = tempfile.mkdtemp()
    os.chdir(workdir)

    cases = {
        "one": ours(1, 1, 0),
        "eight": ours(8, 8, 0),
        "pt10": ours(8, 8, 10),
        "pt100": ours(8, 8, 100),
        "sixteen_on_8": ours(16, 8, 0),
        "sixteen_on_16": ours(16, 16, 0),
    }
    program = yardstick_program(workdir)
    if program:
        cases["ref_one"] = yardstick(program, 1, 1)
        cases["ref_eight"] = yardstick(program, 8, 8)
    # Round by round, every case once per round, so that all of them see the same machine.
    times = {name: [] for name in cases}
    for _ in range(repeats):
        for name, run in cases.items():
            times[name].append(run())
    t = {name: statistics.median(values) for name, values in times.items()}

    print(f"{os.cpu_count()} cores, median of {repeats} rounds, {SIZE}^3 Heisenberg, "
          f"{EQUILIBRATION + MEASUREMENT} sweeps")
    print(f"1 temperature, 1 thread:        {t['one']:7.2f} s")
    print(f"8 temperatures, 8 threads:      {t['eight']:7.2f} s  ratio to 1 on 1 "
          f"{t['eight'] / t['one']:.2f}")
    if program:
        ref = t["ref_eight"] / t["ref_one"]
        print(f"  yardstick 1 on 1 {t['ref_one']:.2f} s, 8 on 8 {t['ref_eight']:.2f} s, ratio "
              f"{ref:.2f}; ours over the yardstick's ratio {t['eight'] / t['one'] / ref:.2f} "
              f"(limit 1.1)")
    else:
        print("  no yardstick source; the reference ratio is not measured")
    print(f"parallel tempering, every 10:   {t['pt10']:7.2f} s  ratio to independent "
          f"{t['pt10'] / t['eight']:.2f} (limit 1.3)")
    print(f"parallel tempering, every 100:  {t['pt100']:7.2f} s  ratio to independent "
          f"{t['pt100'] / t['eight']:.2f} (limit 1.3)")
    print(f"16 temperatures, 8 threads:     {t['sixteen_on_8']:7.2f} s")
    print(f"16 temperatures, 16 threads:    {t['sixteen_on_16']:7.2f} s  ratio to 16 on 8 "
          f"{t['sixteen_on_16'] / t['sixteen_on_8']:.2f} (limit 1.1)")


if __name__ == "__main__":
    main()

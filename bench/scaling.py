"""Wall time of whole runs: independent temperatures across threads, and parallel tempering.

    PYTHONPATH=build python3 bench/scaling.py [repeats]

Each figure is the median of `repeats` runs (default 3). Prints the three ratios that must hold:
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
EQUILIBRATION = 100
MEASUREMENT = 200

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


def median_time(run, repeats):
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        run()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def ours(n, threads, pt, repeats):
    """Median wall time of one run; its log lines go to /dev/null."""
    text = CONFIG.format(size=SIZE, equilibration=EQUILIBRATION, measurement=MEASUREMENT,
                         temperatures=temperatures(n), threads=threads, pt=pt)
    sys.stdout.flush()
    saved = os.dup(1)
    null = os.open(os.devnull, os.O_WRONLY)
    os.dup2(null, 1)
    try:
        return median_time(lambda: _tarnuq.run_from_py(text), repeats)
    finally:
        os.dup2(saved, 1)
        os.close(saved)
        os.close(null)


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


def yardstick(program, n, threads, repeats):
    """Median wall time of the yardstick's n Heisenberg replicas on `threads` threads."""
    walls = []
    for _ in range(repeats):
        out = subprocess.run([program, "threads", "heis", str(SIZE), str(threads), str(n),
                              str(EQUILIBRATION + MEASUREMENT), f"range:1.0:{1.0 + 0.1 * (n - 1)}"],
                             check=True, capture_output=True, text=True).stdout
        walls.append(float(re.search(r"wall_s=([0-9.]+)", out).group(1)))
    return statistics.median(walls)


def main():
    repeats = int(sys.argv[1]) if len(sys.argv) > 1 else 3
    workdir = tempfile.mkdtemp()
    os.chdir(workdir)

    one = ours(1, 1, 0, repeats)
    eight = ours(8, 8, 0, repeats)
    pt10 = ours(8, 8, 10, repeats)
    pt100 = ours(8, 8, 100, repeats)
    sixteen_on_8 = ours(16, 8, 0, repeats)
    sixteen_on_16 = ours(16, 16, 0, repeats)

    print(f"{os.cpu_count()} cores, median of {repeats} runs, {SIZE}^3 Heisenberg, "
          f"{EQUILIBRATION + MEASUREMENT} sweeps")
    print(f"1 temperature, 1 thread:        {one:7.2f} s")
    print(f"8 temperatures, 8 threads:      {eight:7.2f} s  ratio to 1 on 1 {eight / one:.2f}")
    program = yardstick_program(workdir)
    if program:
        ref_one = yardstick(program, 1, 1, repeats)
        ref_eight = yardstick(program, 8, 8, repeats)
        ref = ref_eight / ref_one
        print(f"  yardstick 1 on 1 {ref_one:.2f} s, 8 on 8 {ref_eight:.2f} s, ratio {ref:.2f}; "
              f"ours over the yardstick's ratio {eight / one / ref:.2f} (limit 1.1)")
    else:
        print("  no yardstick source; the reference ratio is not measured")
    print(f"parallel tempering, every 10:   {pt10:7.2f} s  ratio to independent "
          f"{pt10 / eight:.2f} (limit 1.3)")
    print(f"parallel tempering, every 100:  {pt100:7.2f} s  ratio to independent "
          f"{pt100 / eight:.2f} (limit 1.3)")
    print(f"16 temperatures, 8 threads:     {sixteen_on_8:7.2f} s")
    print(f"16 temperatures, 16 threads:    {sixteen_on_16:7.2f} s  ratio to 16 on 8 "
          f"{sixteen_on_16 / sixteen_on_8:.2f} (limit 1.1)")


if __name__ == "__main__":
    main()

"""Wall time of whole runs: independent temperatures across threads, and parallel tempering.

    PYTHONPATH=build python3 bench/scaling.py

Prints the wall time of one temperature on one thread, of 8 temperatures on 8 threads (ideal:
the same), and of 8 temperatures with parallel tempering at pt_interval 10 and 100.
"""

import os
import tempfile
import time

import _tarnuq

CONFIG = """
[grid]
dimensions = [32, 32, 32]
sublattices = 1
spin_magnitudes = [1.0]
periodic_boundary = [true, true, true]

[simulation]
model = "heisenberg"
algorithm = "metropolis"
initial_state = "z"
equilibration_steps = 100
measurement_steps = 200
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


def timed(temperatures, threads, pt=0):
    text = CONFIG.format(temperatures=temperatures, threads=threads, pt=pt)
    start = time.perf_counter()
    _tarnuq.run_from_py(text)
    return time.perf_counter() - start


def main():
    os.chdir(tempfile.mkdtemp())
    eight = str([1.0 + 0.1 * i for i in range(8)])
    one = timed("[1.0]", 1)
    many = timed(eight, 8)
    pt10 = timed(eight, 8, 10)
    pt100 = timed(eight, 8, 100)
    print(f"1 temperature, 1 thread:      {one:.2f} s")
    print(f"8 temperatures, 8 threads:    {many:.2f} s  ratio {many / one:.2f}")
    print(f"parallel tempering, every 10: {pt10:.2f} s  ratio to independent {pt10 / many:.2f}")
    print(f"parallel tempering, every 100:{pt100:.2f} s  ratio to independent {pt100 / many:.2f}")


if __name__ == "__main__":
    main()

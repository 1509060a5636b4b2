import os
import subprocess
import sys
import textwrap

import pytest


@pytest.fixture
def tarnuq():
    import _tarnuq

    return _tarnuq


def ising_config(
    savefile="result.txt",
    dims=(4, 4, 1),
    temperatures="[1.0, 3.0]",
    model="ising",
    algorithm="metropolis",
    initial_state="z",
    equilibration=20,
    measurement=50,
    output_extra="",
    simulation_extra="",
    tail="",
    kB=1.0,
    threads=2,
):
    """A small square-lattice configuration with J = 1, kB = 1 (temperatures in units of J)."""
    return textwrap.dedent(
        f"""\
        [grid]
        dimensions = [{dims[0]}, {dims[1]}, {dims[2]}]
        sublattices = 1
        spin_magnitudes = [1.0]
        periodic_boundary = [true, true, true]

        [simulation]
        model = "{model}"
        algorithm = "{algorithm}"
        initial_state = "{initial_state}"
        equilibration_steps = {equilibration}
        measurement_steps = {measurement}
        temperatures = {temperatures}
        num_threads = {threads}
        boltzmann_constant = {kB}
        {simulation_extra}

        [output]
        savefile = "{savefile}"
        energy = true
        heat_capacity = true
        magnetization = true
        susceptibility = true
        magnetization_abs = true
        susceptibility_abs = true
        progress_bar = false
        {output_extra}

        [[exchange]]
        from_sublattice = 0
        to_sublattice = 0
        offsets = [[1, 0, 0], [-1, 0, 0], [0, 1, 0], [0, -1, 0]]
        strength = 1.0
        """
    ) + textwrap.dedent(tail)


@pytest.fixture
def config():
    return ising_config


def read_table(path):
    """Header fields and rows of floats of a results table."""
    with open(path, encoding="ascii") as f:
        lines = f.read().split("\n")
    assert lines[-1] == ""
    header = [h.strip() for h in lines[0].split("\t")]
    rows = [[float(x) for x in line.split("\t")] for line in lines[1:-1]]
    return header, rows


@pytest.fixture
def table():
    return read_table


def run_python(code, cwd, stdin=None, **kwargs):
    """Runs `code` in a fresh interpreter that can import the module."""
    env = dict(os.environ)
    return subprocess.run(
        [sys.executable, "-c", code], cwd=cwd, env=env, capture_output=True, text=True,
        timeout=120, stdin=stdin, **kwargs
    )


@pytest.fixture
def python():
    return run_python

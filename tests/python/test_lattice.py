"""Lattice construction, energies and observables seen through whole runs."""

import pytest

DUPLICATE = ("Duplicate neighbor indices found in your exchange coupling configuration. "
             "Please ensure all neighbor indices are unique.")


def chain(cells, periodic, offsets, model="ising", initial="z", temperatures="[1.0]"):
    return f"""
[grid]
dimensions = [{cells}, 1, 1]
sublattices = 1
spin_magnitudes = [1.0]
periodic_boundary = [{str(periodic).lower()}, false, false]

[simulation]
model = "{model}"
algorithm = "metropolis"
initial_state = "{initial}"
equilibration_steps = 2
measurement_steps = 3
temperatures = {temperatures}
num_threads = 1
boltzmann_constant = 1.0

[output]
energy = true
progress_bar = false

[[exchange]]
from_sublattice = 0
to_sublattice = 0
offsets = {offsets}
strength = 1.0
"""


# Heisenberg spins along y at T = 0 never move (every trial raises the energy), so the energy
# per site is exact: -1/2 J times the number of neighbour entries, averaged over the sites.
@pytest.mark.parametrize("cells,periodic,offsets,outcome", [
    (2, True, "[[1, 0, 0], [-1, 0, 0]]", DUPLICATE),          # both reach the other cell
    (2, True, "[[-3, 0, 0], [5, 0, 0]]", DUPLICATE),          # both wrap to x + 1
    (3, False, "[[1, 0, 0], [1, 0, 0]]", DUPLICATE),          # same offset twice
    (3, True, "[[1, 0, 0], [-1, 0, 0]]", "-1.000000"),
    (1, True, "[[1, 0, 0]]", "-0.500000"),                    # its own neighbour, once
    (3, False, "[[1, 0, 0]]", "-0.333333"),                   # the last cell has none
    (4, False, "[[-2, 0, 0], [7, 0, 0]]", "-0.250000"),       # open axis: no wrapping
])
def test_neighbour_lists(tarnuq, table, tmp_path, monkeypatch, cells, periodic, offsets,
                         outcome):
    monkeypatch.chdir(tmp_path)
    text = chain(cells, periodic, offsets, model="heisenberg", initial="y",
                 temperatures="[0.0]")
    if outcome == DUPLICATE:
        with pytest.raises(ValueError) as e:
            tarnuq.run_from_py(text)
        assert str(e.value) == DUPLICATE
        assert not (tmp_path / "result.txt").exists()
    else:
        tarnuq.run_from_py(text)
        rows = (tmp_path / "result.txt").read_text().split("\n")[1:-1]
        assert rows == [f"0.000000    \t{outcome:<12}"]


def test_refused_axis_comes_before_a_duplicate(tarnuq, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    with pytest.raises(ValueError) as e:
        tarnuq.run_from_py(chain(2, True, "[[1, 0, 0], [-1, 0, 0]]", model="xy", initial="z"))
    assert str(e.value) == "XYSpin does not support creating spins along the z-axis"


TWO_SUBLATTICES = """
[grid]
dimensions = [2, 2, 1]
sublattices = 2
spin_magnitudes = [1.5, 0.5]
periodic_boundary = [true, true, false]

[simulation]
model = "{model}"
algorithm = "metropolis"
initial_state = "{initial}"
equilibration_steps = 3
measurement_steps = 7
temperatures = [0.0, 0.0]
num_threads = 2
boltzmann_constant = 1.0

[output]
progress_bar = false
energy = true
heat_capacity = true
magnetization = true
susceptibility = true
magnetization_abs = true
susceptibility_abs = true
group_magnetization = true
group_susceptibility = true
group_magnetization_abs = true
group_susceptibility_abs = true
group = [[0], [1, 1], [1, 0]]

[[exchange]]
from_sublattice = 0
to_sublattice = 0
offsets = [[1, 0, 0], [0, 1, 0]]
strength = 1.0

[[exchange]]
from_sublattice = 0
to_sublattice = 1
offsets = [[0, 0, 0]]
strength = 0.25
"""


# A frozen ordered state at T = 0. Sublattice 0 (m = 1.5) lists two neighbours of its own
# kind and, one way only, its partner of sublattice 1 (m = 0.5): per sublattice-0 site
# -1/2 (2 * 2.25 + 0.25 * 0.75) = -2.34375, none for sublattice 1, so E = -9.375 / 8 sites.
# Groups: sublattice 0 alone; sublattice 1 listed twice (N_g = 8, so still 0.5 per site);
# both. Every fluctuation is 0 / 0.
@pytest.mark.parametrize("model,initial", [("ising", "z"), ("xy", "x"), ("heisenberg", "y")])
def test_frozen_two_sublattice_row(tarnuq, tmp_path, monkeypatch, model, initial):
    monkeypatch.chdir(tmp_path)
    tarnuq.run_from_py(TWO_SUBLATTICES.format(model=model, initial=initial))
    nan = "NaN"
    values = (["0.000000", "-1.171875", nan, "1.000000", nan, "1.000000", nan]
              + ["1.500000", "0.500000", "1.000000"] + [nan] * 3
              + ["1.500000", "0.500000", "1.000000"] + [nan] * 3)
    widths = [12, 12, 12, 12, 24, 12, 24] + [12] * 3 + [24] * 3 + [12] * 3 + [24] * 3
    row = "\t".join(v.ljust(w) for v, w in zip(values, widths))
    lines = (tmp_path / "result.txt").read_text().split("\n")
    assert lines[1:] == [row, row, ""]


def shifts(count):
    """`count` more couplings of each site, to the cells 2, 3, ... steps along x."""
    offsets = [[k, 0, 0] for k in range(2, 2 + count)]
    return f"""
[[exchange]]
from_sublattice = 0
to_sublattice = 0
offsets = {offsets}
strength = 1.0
"""


@pytest.mark.parametrize("dims, couplings, limit_mb, error", [
    # About 60 MiB: within the machine's memory, not within the 64 MiB of address space left.
    ((256, 256, 8), 0, 64, "out of memory"),
    # Past the 32-bit site indices.
    ((65536, 65536, 1), 0, 0, "lattice of 4294967296 sites is too large to allocate"),
    # 2^32 - 1 sites with 68 bonds each, some 3.8 TB: past the machine's physical memory.
    ((65535, 65537, 1), 64, 0, "lattice of 4294967295 sites is too large to allocate"),
])
def test_lattice_without_the_memory_for_it(config, tmp_path, python, dims, couplings, limit_mb,
                                           error):
    """A lattice the machine could hold but whose memory is taken fails with "out of memory"; one
    whose size is out of reach is refused as too large, before anything is allocated."""
    from test_pool import run_host

    text = config(model="heisenberg", dims=dims, temperatures="[1.0]", threads=1,
                  tail=shifts(couplings) if couplings else "")
    proc, out, report = run_host(python, tmp_path, text, limit_mb=limit_mb)
    assert report["error"] == error
    assert not (tmp_path / "result.txt").exists()
    assert proc.stderr == ""

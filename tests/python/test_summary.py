"""The parameter summary as a whole run logs it: one INFO event, checked character by character."""

import re
import textwrap

import pytest

# An event prefix, styled or not: timestamp, level word, target and colon.
PREFIX = re.compile(
    r"^(?:\x1b\[2m)?\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z(?:\x1b\[0m)? "
    r"(?:\x1b\[\d+m)?(?:TRACE|DEBUG| INFO| WARN|ERROR)(?:\x1b\[0m)? "
    r"(?:\x1b\[2m)?([\w:]+)(?:\x1b\[0m)?(?:\x1b\[2m)?:(?:\x1b\[0m)? ",
    re.MULTILINE,
)


def events(out):
    """(target, message) of every event on standard output, in order."""
    starts = list(PREFIX.finditer(out))
    assert starts and starts[0].start() == 0, out[:200]
    found = []
    for here, after in zip(starts, starts[1:] + [None]):
        end = after.start() if after else len(out)
        text = out[here.end():end]
        assert text.endswith("\n")
        found.append((here.group(1), text[:-1]))
    return found


# Tetragonal cell 2 x 2 x 3 (scale 2) with atoms at the corner and the body centre; the
# magnetic indices put the body centre first.
POSCAR = """\
tetragonal test cell
2.0
1.0 0.0 0.0
0.0 1.0 0.0
0.0 0.0 1.5
Fe
2
Direct
0.0 0.0 0.0
0.5 0.5 0.5
"""

CONFIG = """\
[structure]
file = "POSCAR"
format = "POSCAR"
magnetic_indices = [1, 0]

[grid]
dimensions = [3, 3, 3]
sublattices = 2
spin_magnitudes = [2.2, 1.0]
periodic_boundary = [true, true, true]

[simulation]
model = "heisenberg"
algorithm = "metropolis"
initial_state = "random"
equilibration_steps = 4
measurement_steps = 6
temperature_range = [[10, 20, 5], { start = 30, end = 30, step = 1 }]
num_threads = 2
pt_interval = 2

[output]
savefile = "res.txt"
energy = true
group_susceptibility_abs = true
group = [[0], [0, 1]]
stats_interval = 2
progress_bar = false

[[exchange]]
from_sublattice = 0
to_sublattice = 1
neighbor_order = 1
strength = 0.0125

[[exchange]]
from_sublattice = 1
to_sublattice = 0
offsets = [[0, 0, 0], [-1, -1, -1]]
strength = -0.002

[anisotropy]
axis = [[0, 0, 2], [3, 0, -4]]
strength = [0.001, -0.0005]

[snapshots]
measurement_interval = 5
compression_level = 3
save_directory = "snaps/deep"
"""

# The nearest images of the corner site around the body centre (1, 1, 1.5): the eight cell
# corners at sqrt(4.25), in ascending k1, k2, k3.
NEAREST = [(k1, k2, k3) for k1 in (0, 1) for k2 in (0, 1) for k3 in (0, 1)]

EXPECTED = (
    "\n"
    "Grid:\n"
    "  Dimensions: [3, 3, 3]\n"
    "  Periodic Boundary: [true, true, true]\n"
    "  Sublattices: 2\n"
    "  Spin Magnitudes: [2.2, 1.0]\n"
    "\n"
    "\n"
    " Structure:\n"
    "  Mode: from file\n"
    "    File: POSCAR\n"
    "    Format: POSCAR\n"
    "  Cell:\n"
    "    2.00000000  0.00000000  0.00000000\n"
    "    0.00000000  2.00000000  0.00000000\n"
    "    0.00000000  0.00000000  3.00000000\n"
    "  Positions:\n"
    "    1.00000000 1.00000000 1.50000000\n"
    "    0.00000000 0.00000000 0.00000000\n"
    "\n"
    "\n"
    "Simulation Parameters:\n"
    "  Initial State: Random\n"
    "  Model: Heisenberg\n"
    "  Equilibration Steps: 4\n"
    "  Simulation Steps: 6\n"
    "  Boltzmann Constant (kB): 0.00008617333262145 (eV/K)\n"
    "  Algorithm: Metropolis\n"
    "  Threads: 2\n"
    "  PT (Parallel Tempering): enabled, swap every 2 sweeps\n"
    "  Temperatures (K):\n"
    "  10.0000   15.0000   20.0000   30.0000   \n"
    "\n"
    "\n"
    "Output:\n"
    "  Output File: res.txt\n"
    "  stats_interval: 2\n"
    "  Progress Bar: false\n"
    "  Progress Log Interval: 0\n"
    "  Energy [E = <H> / N ]: true\n"
    "  Heat Capacity [ C = (⟨E²⟩ - ⟨E⟩²) / (N kB T²) ]: false\n"
    "  Magnetization [ M = ⟨Σ s_i⟩ / N ] : false\n"
    "  Susceptibility [ χ = (⟨M²⟩ - ⟨M⟩²) / (N kB T) ]: false\n"
    "  Magnetization_abs [M = ⟨|Σ s_i|⟩ / N]: false\n"
    "  susceptibility_abs [  χ(|M|) = (⟨|M|²⟩ - ⟨|M|⟩²) / (N kB T) ]: false\n"
    "  Group Magnetization: false\n"
    "  Group Susceptibility: false\n"
    "  Group |Magnetization|: false\n"
    "  Group |Susceptibility|: true\n"
    "  Groups:\n"
    "    Group 0: [0]\n"
    "    Group 1: [0, 1]\n"
    "\n"
    "\n"
    "Exchange Parameters:\n"
    "  from | to  |   x   y   z  | strength (eV)\n"
    + "".join(f"  0    | 1   | {x:>3} {y:>3} {z:>3}  | 0.012500000000\n" for x, y, z in NEAREST)
    + "  1    | 0   |   0   0   0  | -0.002000000000\n"
    "  1    | 0   |  -1  -1  -1  | -0.002000000000\n"
    "\n"
    "Anisotropy Parameters:\n"
    "   ion   |      saxis     | strength (eV)\n"
    "  ion0   |    0    0    1 | 0.001000000000\n"
    "  ion1   |  0.6    0 -0.8 | -0.000500000000\n"
    "\n"
    "Snapshots: Enable\n"
    "  Equilibration Interval: 0 steps\n"
    "  Sampling Interval: 5 steps\n"
    "  Compression Level: 3\n"
    "  Snapshot Directory: snaps/deep\n"
    "\n"
)


def test_whole_run_logs_the_exact_summary_first(tarnuq, tmp_path, monkeypatch, capfd):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "POSCAR").write_text(POSCAR)
    capfd.readouterr()
    tarnuq.run_from_py(CONFIG)
    logged = events(capfd.readouterr().out)
    assert all(target == "tarnuq::runner" for target, _ in logged)
    assert logged[0][1] == EXPECTED
    assert sum(message.startswith("\nGrid:") for _, message in logged) == 1
    assert logged[-1][1] == "Simulation completed. Results saved to file: res.txt"
    archives = sorted(p.name for p in (tmp_path / "snaps" / "deep").iterdir())
    assert archives == ["T_10.0000.npz", "T_15.0000.npz", "T_20.0000.npz", "T_30.0000.npz"]


@pytest.mark.parametrize("written, name", [("gone.vasp", "gone.vasp"),
                                           ("gone\\u0000.vasp", "gone\0.vasp")])
def test_unreadable_structure_shows_in_the_summary_only(tarnuq, tmp_path, monkeypatch, capfd,
                                                        written, name):
    """With `magnetic_indices` given and no exchange entry, the summary is the first reader of
    the structure file: a missing file is shown there, whole, and the run goes on."""
    monkeypatch.chdir(tmp_path)
    text = textwrap.dedent("""\
        exchange = []

        [structure]
        file = "WRITTEN"
        magnetic_indices = [0]

        [grid]
        dimensions = [2, 2, 2]
        sublattices = 1
        spin_magnitudes = [1.0]
        periodic_boundary = [false, false, false]

        [simulation]
        model = "ising"
        algorithm = "metropolis"
        initial_state = "z"
        equilibration_steps = 1
        measurement_steps = 1
        temperatures = [1.0]
        num_threads = 1

        [output]
        energy = true
        progress_bar = false
        """).replace("WRITTEN", written)
    capfd.readouterr()
    tarnuq.run_from_py(text)
    logged = events(capfd.readouterr().out)
    assert ("\n Structure:\n"
            "  Mode: from file\n"
            f"    File: {name}\n"
            f"  [Failed to parse: failed to open POSCAR `{name}`]\n"
            "\n"
            "\nSimulation Parameters:\n") in logged[0][1]
    assert logged[-1][1] == "Simulation completed. Results saved to file: result.txt"
    assert (tmp_path / "result.txt").exists()


def test_one_temperature_list_in_all_three_outputs(tarnuq, config, tmp_path, monkeypatch, capfd):
    """Four decimals in the summary and the archive names, the table's own number form."""
    monkeypatch.chdir(tmp_path)
    capfd.readouterr()
    tarnuq.run_from_py(config(temperatures="[-0.0, 0.00005, 1234567.0, 0.03125]", equilibration=1,
                              measurement=1, tail="[snapshots]\nsave_directory = 'arch'\n"))
    summary = events(capfd.readouterr().out)[0][1]
    assert "  Temperatures (K):\n  -0.0000   0.0001   1234567.0000   0.0312   \n" in summary
    first_column = [line.split("\t")[0] for line in
                    (tmp_path / "result.txt").read_text().split("\n")[1:-1]]
    assert first_column == ["-0.000000   ", "5.00000e-5  ", "1.23457e6   ", "0.031250    "]
    assert sorted(p.name for p in (tmp_path / "arch").iterdir()) == [
        "T_-0.0000.npz", "T_0.0001.npz", "T_0.0312.npz", "T_1234567.0000.npz"]

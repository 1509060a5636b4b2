"""Semantic checks, coupling resolution and the structure reader through run_from_py.

Every configuration starts from a valid two-sublattice text; a case replaces one or more of its
sections. A case that must pass the checks it targets ends with a snapshots table whose level is
10: the last check of all then reports, and nothing is simulated.
"""

import re

import pytest

GRID = """\
dimensions = [2, 2, 2]
sublattices = 2
spin_magnitudes = [1.0, 2.0]
periodic_boundary = [true, true, true]
"""

SIM = """\
measurement_steps = 1
num_threads = 1
temperatures = [1.0]
"""

OUT = "energy = true\n"

LAST_CHECK = "\n[snapshots]\ncompression_level = 10\n"
PASSES = "Snapshot compression_level must be between 0 and 9, got 10"

CUBIC = "cell = [[1, 0, 0], [0, 1, 0], [0, 0, 1]]\n"
TWO_SITES = CUBIC + "positions = [[0, 0, 0], [0.5, 0.5, 0.5]]\n"

# Four atoms: Fe at x = 0 and 1, O at x = 2 and 3 (Cartesian, cell edge 4 along x).
POSCAR = """\
Fe2O2
1.0
4 0 0
0 4 0
0 0 4
Fe O
2 2
Cartesian
0 0 0
1 0 0
2 0 0
3 0 0
"""


def make_config(grid=GRID, sim=SIM, out=OUT, tail="", dims=None, periodic=None):
    """The text of one run; `tail` holds the optional tables and any [[exchange]] entries."""
    if dims is not None:
        grid = grid.replace("[2, 2, 2]", dims)
    if periodic is not None:
        grid = grid.replace("[true, true, true]", periodic)
    root = "" if "[[exchange]]" in tail else "exchange = []\n"
    return (
        f"{root}\n[grid]\n{grid}\n[simulation]\nmodel = \"ising\"\nalgorithm = \"metropolis\"\n"
        f"initial_state = \"z\"\nequilibration_steps = 0\n{sim}\n"
        f"[output]\nprogress_bar = false\n{out}\n{tail}"
    )


def exchange(**keys):
    lines = "".join(f"{k} = {v}\n" for k, v in keys.items())
    return f"\n[[exchange]]\n{lines}"


def structure(body):
    return f"\n[structure]\n{body}"


def run_error(tarnuq, text):
    with pytest.raises(ValueError) as e:
        tarnuq.run_from_py(text)
    return str(e.value)


@pytest.fixture(autouse=True)
def in_tmp(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "POSCAR").write_text(POSCAR)
    (tmp_path / "structure.txt").write_text(POSCAR)
    return tmp_path


PT_NEEDS_TWO = (
    "parallel tempering requires at least two temperatures when pt_interval is greater than zero")
OFFSET_ENTRY = exchange(from_sublattice=0, to_sublattice=1, offsets="[[1, 0, 0]]", strength=1.0)

GRID_AND_SIMULATION = [
    ("dimension_zero", dict(dims="[2, 0, 0]"), "dimensions[1] must be greater than zero"),
    ("sublattices_zero",
     dict(grid=GRID.replace("sublattices = 2", "sublattices = 0")),
     "sublattices must be greater than zero"),
    ("magnitude_count",
     dict(grid=GRID.replace("[1.0, 2.0]", "[1.0]")),
     "spin_magnitude length (1) does not match sublattices (2)"),
    ("magnitude_negative_zero",
     dict(grid=GRID.replace("[1.0, 2.0]", "[1.0, -0.0]")),
     "spin_magnitudes[1] (-0) must be finite and greater than zero"),
    ("magnitude_nan_before_simulation",
     dict(grid=GRID.replace("[1.0, 2.0]", "[nan, 1.0]"), sim=SIM.replace("= 1\nnum", "= 0\nnum")),
     "spin_magnitudes[0] (NaN) must be finite and greater than zero"),
    ("magnitude_subnormal", dict(grid=GRID.replace("2.0]", "5e-324]"), tail=LAST_CHECK), PASSES),
    ("measurement_zero",
     dict(sim=SIM.replace("measurement_steps = 1", "measurement_steps = 0")),
     "measurement_steps must be greater than zero"),
    ("threads_zero", dict(sim=SIM.replace("num_threads = 1", "num_threads = 0")),
     "num_threads must be greater than zero"),
    ("kb_integer_zero", dict(sim=SIM + "boltzmann_constant = 0\n"),
     "boltzmann_constant (0) must be finite and greater than zero"),
    ("kb_tiny_negative", dict(sim=SIM + "boltzmann_constant = -1e-8\n"),
     "boltzmann_constant (-0.00000001) must be finite and greater than zero"),
    ("kb_inf", dict(sim=SIM + "boltzmann_constant = inf\n"),
     "boltzmann_constant (inf) must be finite and greater than zero"),
    ("both_temperature_forms", dict(sim=SIM + "temperature_range = [[1, 2, 1]]\n"),
     "Only one of 'temperatures' or 'temperature_range' can be specified, not both"),
    ("temperature_negative",
     dict(sim=SIM.replace("[1.0]", "[-1, nan]")),
     "temperatures[0] (-1) must be finite and non-negative"),
    ("temperature_nan", dict(sim=SIM.replace("[1.0]", "[0.0, nan]")),
     "temperatures[1] (NaN) must be finite and non-negative"),
    ("temperature_minus_inf", dict(sim=SIM.replace("[1.0]", "[-inf]")),
     "temperatures[0] (-inf) must be finite and non-negative"),
    ("temperature_large_negative", dict(sim=SIM.replace("[1.0]", "[-1e21]")),
     "temperatures[0] (-1000000000000000000000) must be finite and non-negative"),
    ("temperature_zeros_pass", dict(sim=SIM.replace("[1.0]", "[0.0, -0.0]"), tail=LAST_CHECK),
     PASSES),
    ("one_temperature_tempering", dict(sim=SIM + "pt_interval = 5\n"), PT_NEEDS_TWO),
    ("empty_temperatures", dict(sim=SIM.replace("[1.0]", "[]")),
     "Either 'temperatures' or 'temperature_range' must be specified"),
    ("empty_temperatures_nonempty_range",
     dict(sim=SIM.replace("[1.0]", "[]") + "temperature_range = [[2, 1, 1]]\n"),
     "temperature_range start (2) must be less than or equal to end (1)"),
    ("misspelt_temperatures", dict(sim=SIM.replace("temperatures", "temperature")),
     "Either 'temperatures' or 'temperature_range' must be specified"),
]

RANGES = [
    ("range_start_nan", "[[nan, inf, -1]]", "temperature_range start (NaN) must be finite"),
    ("range_end_inf", "[[1, inf, 0]]", "temperature_range end (inf) must be finite"),
    ("range_step_minus_inf", "[[1, 0, -inf]]", "temperature_range step (-inf) must be finite"),
    ("range_start_negative", "[[-1, -2, 0]]", "temperature_range start (-1) must be non-negative"),
    ("range_step_zero", "[[0, 1, 0]]", "temperature_range step (0) must be positive"),
    ("range_step_negative_zero", "[[0, 1, -0.0]]", "temperature_range step (-0) must be positive"),
    ("range_step_negative", "[[0, 1, -0.5]]", "temperature_range step (-0.5) must be positive"),
    ("range_reversed", "[[5, 1, 1]]",
     "temperature_range start (5) must be less than or equal to end (1)"),
    ("range_start_negative_zero", "[[-0.0, 0, 1]]", PASSES),
    # Each range is checked after the ones before it were expanded.
    ("second_range_bad", "[[1, 2, 1], [3, 2, 1]]",
     "temperature_range start (3) must be less than or equal to end (2)"),
    ("range_table_form", "[{start = 2, end = 1, step = 1}]",
     "temperature_range start (2) must be less than or equal to end (1)"),
]

TEMPERING = [
    ("single_range_one_temperature", "[[10, 10, 5]]", PT_NEEDS_TWO),
    ("two_single_ranges", "[[10, 10, 5], [20, 20, 5]]", PASSES),
    # The 1e-8 slack takes in 1 + 1e-8 even though the end is 1.000000005.
    ("slack_reaches_second", "[[1, 1.000000005, 0.00000001]]", PASSES),
]


def range_case(name, ranges, expected, pt=0):
    sim = SIM.replace("temperatures = [1.0]", f"temperature_range = {ranges}")
    if pt:
        sim += f"pt_interval = {pt}\n"
    return (name, dict(sim=sim, tail=LAST_CHECK), expected)


R_ENTRY = dict(strength=1.0, distance_range="[0, 1]")
EXCHANGE = [
    ("strength_nan_before_kind",
     dict(tail=exchange(strength="nan", neighbor_order=1, offsets="[[1, 0, 0]]")),
     "exchange strength (NaN) must be finite"),
    ("two_kinds", dict(tail=exchange(strength=1.0, neighbor_order=1, offsets="[[1, 0, 0]]")),
     "exactly one of `offsets`, `neighbor_order`, or `distance_range` must be specified"),
    ("no_kind", dict(tail=exchange(strength=1.0, from_sublattice=0)),
     "exactly one of `offsets`, `neighbor_order`, or `distance_range` must be specified"),
    ("empty_offsets", dict(tail=exchange(strength=1.0, offsets="[]")),
     "offsets must contain at least one offset"),
    ("offsets_without_to",
     dict(tail=exchange(strength=1.0, from_sublattice=0, offsets="[[1, 0, 0]]")),
     "when using `offsets`, both `from_sublattice` and `to_sublattice` must be specified"),
    ("order_zero", dict(tail=exchange(strength=1.0, neighbor_order=0, to_sublattice=5)),
     "neighbor_order must be greater than zero"),
    ("order_to_only", dict(tail=exchange(strength=1.0, neighbor_order=1, to_sublattice=1)),
     "`from_sublattice` must be specified when using `neighbor_order` with `to_sublattice`"),
    ("order_from_only_passes",
     dict(tail=structure(TWO_SITES) + exchange(strength=1.0, neighbor_order=1, from_sublattice=1)
          + LAST_CHECK),
     PASSES),
    ("range_min_nan", dict(tail=exchange(strength=1.0, distance_range="[nan, inf]")),
     "distance_range minimum (NaN) must be finite"),
    ("range_max_inf", dict(tail=exchange(strength=1.0, distance_range="[-1, inf]")),
     "distance_range maximum (inf) must be finite"),
    ("range_min_negative", dict(tail=exchange(strength=1.0, distance_range="[-0.5, -1]")),
     "distance_range minimum (-0.5) must be non-negative"),
    ("range_reversed", dict(tail=exchange(strength=1.0, distance_range="[2, 1.5]")),
     "distance_range maximum (1.5) must be greater than or equal to minimum (2)"),
    ("range_to_only",
     dict(tail=exchange(strength=1.0, distance_range="[0, 1]", to_sublattice=9)),
     "`from_sublattice` must be specified when using `distance_range` with `to_sublattice`"),
    ("from_out_of_range",
     dict(tail=exchange(strength=1.0, distance_range="[1, 1]", from_sublattice=2, to_sublattice=3)),
     "from_sublattice index (2) is out of range, must be less than sublattices count (2)"),
    ("to_out_of_range",
     dict(tail=exchange(strength=1.0, from_sublattice=1, to_sublattice=2, offsets="[[0,0,0]]")),
     "to_sublattice index (2) is out of range, must be less than sublattices count (2)"),
    # One entry runs through all its checks before the next entry is looked at.
    ("second_entry",
     dict(tail=OFFSET_ENTRY + exchange(strength="-inf", neighbor_order=0)),
     "exchange strength (-inf) must be finite"),
    ("simulation_before_exchange",
     dict(sim=SIM.replace("num_threads = 1", "num_threads = 0"),
          tail=exchange(strength="nan", offsets="[]")),
     "num_threads must be greater than zero"),
]

STRUCTURE = [
    ("blank_file", structure('file = " \\t\\u3000"\nformat = ""\n'),
     "structure file path must not be empty"),
    ("blank_format", structure('file = "POSCAR"\nformat = "\\n"\n'), "format must not be empty"),
    ("spaced_format", structure('file = "POSCAR"\nformat = " vasp"\n'),
     "unsupported structure format ` vasp`; only POSCAR/CONTCAR/VASP are supported"),
    ("format_with_nul", structure('file = "POSCAR"\nformat = "vasp\\u0000"\n'),
     "unsupported structure format `vasp\0`; only POSCAR/CONTCAR/VASP are supported"),
    ("format_without_file", structure('format = "Contcar"\n' + TWO_SITES),
     "`format` is only valid when loading from a `file`"),
    ("tolerance_negative", structure("tolerance = -1e-20\n"),
     "tolerance (-0.00000000000000000001) must be finite and non-negative"),
    ("tolerance_nan", structure("tolerance = nan\n"),
     "tolerance (NaN) must be finite and non-negative"),
    ("tolerance_negative_zero_passes", structure("tolerance = -0.0\n" + TWO_SITES) + LAST_CHECK,
     PASSES),
    ("cell_entry_order",
     structure("cell = [[1, 0, 0], [0, 1, 0], [0, inf, nan]]\npositions = []\n"),
     "cell[2][1] (inf) must be finite"),
    ("cell_flat", structure("cell = [[1, 0, 0], [0, 1, 0], [1, 1, 0]]\npositions = []\n"),
     "cell vectors must define a non-zero volume"),
    ("cell_tiny",
     structure("cell = [[1e-6, 0, 0], [0, 1e-6, 0], [0, 0, 1e-6]]\npositions = []\n"),
     "cell vectors must define a non-zero volume"),
    ("cell_volume_epsilon",
     structure("cell = [[1, 0, 0], [0, 1, 0], [0, 0, 2.220446049250313e-16]]\n"),
     "cell vectors must define a non-zero volume"),
    ("cell_volume_above_epsilon",
     structure("cell = [[1, 0, 0], [0, 1, 0], [0, 0, 2.2204460492503136e-16]]\n"
               "positions = [[0, 0, 0], [0, 0, 0]]\n") + LAST_CHECK,
     PASSES),
    ("positions_empty", structure(CUBIC + "positions = []\n"),
     "positions must contain at least one position"),
    ("position_coordinate", structure(CUBIC + "positions = [[0, 0, 0], [1, -inf, nan]]\n"),
     "positions[1][1] (-inf) must be finite"),
    ("indices_range_of_first_entry",
     structure(CUBIC + "positions = [[0, 0, 0]]\nmagnetic_indices = [1, 1]\n"),
     "magnetic_indices contains index 1 which is out of range, only 1 atoms provided"),
    ("indices_duplicate",
     structure(CUBIC + "positions = [[0, 0, 0]]\nmagnetic_indices = [0, 0, 7]\n"),
     "magnetic_indices contains duplicate index 0"),
    ("indices_count",
     structure(TWO_SITES + "magnetic_indices = [1]\n"),
     "number of magnetic_indices (1) does not match the number of sublattices (2)"),
    # Without positions the indices are only checked for repeats, and nothing is read.
    ("indices_without_positions_no_range",
     structure('file = "missing/POSCAR"\nmagnetic_indices = [7, 9]\n') + LAST_CHECK, PASSES),
    ("indices_without_positions_repeat",
     structure('file = "missing/POSCAR"\nmagnetic_indices = [7, 7]\n'),
     "magnetic_indices contains duplicate index 7"),
    ("positions_count", structure(CUBIC + "positions = [[0, 0, 0]]\n"),
     "number of provided positions (1) does not match the number of sublattices (2)"),
    ("file_and_cell_and_positions", structure('file = "POSCAR"\n' + TWO_SITES),
     "cannot specify both `file` and `cell`"),
    ("file_and_positions", structure('file = "POSCAR"\npositions = [[0, 0, 0], [1, 1, 1]]\n'),
     "cannot specify both `file` and `positions`"),
    ("nothing", structure(""),
     "structure must be provided: specify either `file` or `cell` and `positions`"),
    ("positions_only", structure("positions = [[0, 0, 0], [1, 1, 1]]\n"),
     "missing `cell`: required when `positions` is set"),
    ("cell_only", structure(CUBIC), "missing `positions`: required when `cell` is set"),
    ("file_missing", structure('file = "missing/POSCAR"\n'),
     "failed to open POSCAR `missing/POSCAR`"),
    ("file_name_not_poscar", structure('file = "structure.txt"\n'),
     "now only support vasp format"),
    ("file_name_with_format", structure('file = "structure.txt"\nformat = "POSCAR"\n'),
     "number of atoms (4) does not match sublattices (2); use `magnetic_indices` to select a "
     "subset if there are non-magnetic atoms"),
    ("file_path_with_nul", structure('file = "POS\\u0000CAR.vasp"\n'),
     "failed to open POSCAR `POS\0CAR.vasp`"),
    ("file_atom_count", structure('file = "POSCAR"\n'),
     "number of atoms (4) does not match sublattices (2); use `magnetic_indices` to select a "
     "subset if there are non-magnetic atoms"),
    ("exchange_before_structure", OFFSET_ENTRY.replace("1.0", "nan") + structure(""),
     "exchange strength (NaN) must be finite"),
]

OUTPUT = [
    ("no_observable", dict(out="energy = false\n"),
     "No output fields specified: Please enable at least one observable."),
    ("no_observable_before_savefile", dict(out='savefile = ""\n'),
     "No output fields specified: Please enable at least one observable."),
    ("blank_savefile", dict(out=OUT + 'savefile = "\\u2003 \\t"\n'), "savefile must not be empty"),
    ("stats_zero", dict(out=OUT + "stats_interval = 0\n"),
     "stats_interval must be greater than zero"),
    ("group_switch_without_groups", dict(out="group_susceptibility_abs = true\n"),
     "group output requires at least one group"),
    ("empty_group_without_switch", dict(out=OUT + "group = [[0], []]\n"),
     "group[1] must not be empty"),
    ("group_index_before_later_empty", dict(out=OUT + "group = [[0, 1, 1], [1, 2], []]\n"),
     "group[1] sublattice index (2) is out of range, must be less than sublattices count (2)"),
    ("structure_before_output",
     dict(out="energy = false\n", tail=structure(CUBIC + "positions = []\n")),
     "positions must contain at least one position"),
    ("level_nine", dict(tail="\n[snapshots]\ncompression_level = 9\n"
                            + exchange(strength=1.0, neighbor_order=1)),
     "Incomplete configuration: when using `neighbor_order`, `structure` must be set."),
    ("level_ten", dict(tail=LAST_CHECK), PASSES),
    ("output_before_snapshots", dict(out=OUT + "stats_interval = 0\n", tail=LAST_CHECK),
     "stats_interval must be greater than zero"),
]

# Failures after validation: coupling resolution, then the anisotropy.
NO_SITE_STRUCTURE = structure('file = "missing/POSCAR"\nmagnetic_indices = [0, 1]\n')
COUPLINGS = [
    ("order_without_structure", dict(tail=exchange(strength=1.0, neighbor_order=3)),
     "Incomplete configuration: when using `neighbor_order`, `structure` must be set."),
    ("range_without_structure",
     dict(tail=OFFSET_ENTRY + exchange(strength=1.0, distance_range="[0, 0]")),
     "Incomplete configuration: when using `distance_range`, `structure` must be set."),
    ("validation_before_couplings",
     dict(tail=exchange(strength=1.0, neighbor_order=3) + LAST_CHECK), PASSES),
    # The structure is read for every entry, offsets entries too.
    ("offsets_entry_reads_structure", dict(tail=NO_SITE_STRUCTURE + OFFSET_ENTRY),
     "failed to open POSCAR `missing/POSCAR`"),
    ("file_index_out_of_range",
     dict(tail=structure('file = "POSCAR"\nmagnetic_indices = [5, 0]\n') + OFFSET_ENTRY),
     "magnetic_indices contains index 5 which is out of range, file has only 4 atoms"),
    ("zero_axis",
     dict(tail="\n[anisotropy]\naxis = [[0, 0, 1], [0, 0, 0]]\nstrength = [1.0, 2.0]\n"),
     "Anisotropy direction vector [0.0, 0.0, 0.0] has zero length"),
    # A short axis is a direction like any other; only all-zero components are refused.
    ("short_axis_passes",
     dict(tail="\n[anisotropy]\naxis = [[1e-170, -0.0, 1e-200], [0, 0, 0]]\nstrength = [1, 1]\n"),
     "Anisotropy direction vector [0.0, 0.0, 0.0] has zero length"),
    ("infinite_axis",
     dict(tail="\n[anisotropy]\naxis = [[0, 0, 1], [-inf, 0, 0]]\nstrength = [1.0, 2.0]\n"),
     "Anisotropy direction vector [-inf, 0.0, 0.0] must be finite"),
    ("nan_axis_before_zero_length",
     dict(tail="\n[anisotropy]\naxis = [[0, nan, 0], [0, 0, 0]]\nstrength = [1.0, 2.0]\n"),
     "Anisotropy direction vector [0.0, NaN, 0.0] must be finite"),
    ("couplings_before_anisotropy",
     dict(tail=exchange(strength=1.0, distance_range="[0, 1]")
          + "\n[anisotropy]\naxis = [[0, 0, 0]]\nstrength = [1.0]\n"),
     "Incomplete configuration: when using `distance_range`, `structure` must be set."),
    ("short_anisotropy_list",
     dict(tail="\n[anisotropy]\naxis = [[0, 0, 1], [1, 0, 0]]\nstrength = [1.0]\n"),
     "anisotropy has 1 entries but sublattices is 2; give one axis and one strength per "
     "sublattice"),
]


def cases():
    for name, kwargs, expected in GRID_AND_SIMULATION + EXCHANGE + OUTPUT + COUPLINGS:
        yield pytest.param(kwargs, expected, id=name)
    for name, ranges, expected in RANGES:
        yield pytest.param(*range_case(name, ranges, expected)[1:], id=name)
    for name, ranges, expected in TEMPERING:
        yield pytest.param(*range_case(name, ranges, expected, pt=10)[1:], id=name)
    for name, tail, expected in STRUCTURE:
        yield pytest.param(dict(tail=tail), expected, id=name)


@pytest.mark.parametrize("kwargs, expected", cases())
def test_first_failing_check_is_reported(tarnuq, capfd, kwargs, expected):
    assert run_error(tarnuq, make_config(**kwargs)) == expected
    # Nothing is logged and no results table is written before the summary.
    assert capfd.readouterr().out == ""


@pytest.mark.parametrize("ranges, expected", [
    ("[[1, 2, 0.25]]", [1, 1.25, 1.5, 1.75, 2]),
    ("[[10, 10, 5]]", [10]),
    ("[[0, 10, 5], [5, 15, 5]]", [0, 5, 10, 5, 10, 15]),
    ("[[0, 1, 0.1]]", [0.1 * k for k in range(11)]),
])
def test_ranges_expand_in_list_order(tarnuq, table, in_tmp, ranges, expected):
    sim = SIM.replace("temperatures = [1.0]", f"temperature_range = {ranges}")
    tarnuq.run_from_py(make_config(dims="[1, 1, 1]", sim=sim))
    _, rows = table(in_tmp / "result.txt")
    assert [row[0] for row in rows] == pytest.approx(expected, abs=1e-9)


def test_tiny_range_runs_past_its_end_by_the_absolute_slack(tarnuq, table, in_tmp):
    sim = SIM.replace("temperatures = [1.0]", "temperature_range = [[0, 1e-9, 1e-10]]")
    tarnuq.run_from_py(make_config(grid=GRID.replace("2, 2, 2", "1, 1, 1"), sim=sim))
    _, rows = table(in_tmp / "result.txt")
    assert len(rows) == 111


ROW = re.compile(r"^  (\d+) +\| (\d+) +\| +(-?\d+) +(-?\d+) +(-?\d+)  \| (\S+)$", re.M)


def summary_couplings(out):
    """(from, to, offset, strength) of the exchange table of the parameter summary."""
    plain = re.sub(r"\x1b\[[0-9;]*m", "", out)
    return [(int(f), int(t), (int(x), int(y), int(z)), float(j))
            for f, t, x, y, z, j in ROW.findall(plain)]


SC_FIRST = [(-1, 0, 0), (0, -1, 0), (0, 0, -1), (0, 0, 1), (0, 1, 0), (1, 0, 0)]
ONE_SITE = GRID.replace("sublattices = 2", "sublattices = 1").replace("[1.0, 2.0]", "[1.0]")
CSCL = structure("cell = [[2, 0, 0], [0, 2, 0], [0, 0, 2]]\npositions = [[0, 0, 0], [1, 1, 1]]\n")
CORNERS = [(x, y, z) for x in (-1, 0) for y in (-1, 0) for z in (-1, 0)]


@pytest.mark.parametrize("grid, tail, expected", [
    pytest.param(ONE_SITE, structure(CUBIC + "positions = [[0, 0, 0]]\n")
                 + exchange(strength=0.5, neighbor_order=1),
                 [(0, 0, o, 0.5) for o in SC_FIRST], id="simple_cubic_first_shell"),
    pytest.param(ONE_SITE.replace("[true, true, true]", "[true, false, false]"),
                 structure(CUBIC + "positions = [[0, 0, 0]]\n")
                 + exchange(strength=0.5, neighbor_order=2, from_sublattice=0),
                 [(0, 0, (-2, 0, 0), 0.5), (0, 0, (2, 0, 0), 0.5)], id="open_axes_second_shell"),
    pytest.param(ONE_SITE.replace("[true, true, true]", "[false, false, false]"),
                 structure(CUBIC + "positions = [[0, 0, 0]]\n")
                 + exchange(strength=0.5, neighbor_order=1, from_sublattice=0, to_sublattice=0),
                 [], id="no_periodic_axis_gives_nothing"),
    # Site 0 sees the 8 body centres at offsets -1 and 0 per axis, all of sublattice 1.
    pytest.param(GRID, CSCL + exchange(strength=-1.0, neighbor_order=1, from_sublattice=0),
                 [(0, 1, o, -1.0) for o in CORNERS], id="cscl_from_site_0"),
    pytest.param(GRID, CSCL + exchange(strength=2.0, distance_range="[0, 0]"), [],
                 id="empty_distance_window"),
    # The file's atoms 2 and 0 (x = 2 and 0 in a cell of edge 4) become sublattices 0 and 1.
    pytest.param(GRID.replace("[true, true, true]", "[true, false, false]"),
                 structure('file = "POSCAR"\nmagnetic_indices = [2, 0]\ntolerance = 0.01\n')
                 + exchange(strength=1.0, distance_range="[1.995, 2]", from_sublattice=1),
                 [(1, 0, (-1, 0, 0), 1.0), (1, 0, (0, 0, 0), 1.0)], id="file_sites_by_index"),
    # Entries keep their order, each its own list order; nothing is sorted.
    pytest.param(GRID, CSCL + exchange(from_sublattice=1, to_sublattice=0,
                                       offsets="[[1, 0, 0], [0, 0, 0]]", strength=1.5)
                 + exchange(from_sublattice=0, to_sublattice=0, offsets="[[0, -1, 0]]",
                            strength=0.25),
                 [(1, 0, (1, 0, 0), 1.5), (1, 0, (0, 0, 0), 1.5), (0, 0, (0, -1, 0), 0.25)],
                 id="offsets_in_entry_order"),
])
def test_resolved_couplings_in_the_summary(tarnuq, capfd, grid, tail, expected):
    # Five cells per axis keep every bond on a distinct site.
    tarnuq.run_from_py(make_config(grid=grid, dims="[5, 5, 5]", tail=tail))
    assert summary_couplings(capfd.readouterr().out) == expected

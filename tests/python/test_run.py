"""Whole runs through run_from_py: results table, log lines, failures and what they leave."""

import math
import os
import re
import threading

import pytest

LINE = re.compile(r"^(\x1b\[2m)?\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z")


def log_messages(out):
    """Messages of the INFO lines on standard output (styling removed)."""
    plain = re.sub(r"\x1b\[[0-9;]*m", "", out)
    return [m.group(1) for m in re.finditer(r"Z  INFO tarnuq::runner: (.*)", plain)]


@pytest.mark.parametrize("model", ["ising", "xy", "heisenberg"])
@pytest.mark.parametrize("algorithm", ["metropolis", "wolff"])
def test_full_run_writes_table_and_log(tarnuq, config, table, tmp_path, monkeypatch, capfd, model,
                                       algorithm):
    monkeypatch.chdir(tmp_path)
    initial = "x" if model == "xy" else "z"
    tarnuq.run_from_py(config(model=model, algorithm=algorithm, initial_state=initial))
    header, rows = table(tmp_path / "result.txt")
    assert header == ["#T(K)", "Energy(eV)", "$C$(eV/K)", "M($\\mu_B$)",
                      "$\\chi$($\\mu_B^2/eV$)", "|M|($\\mu_B$)", "$|\\chi|$($\\mu_B^2/eV$)"]
    assert [r[0] for r in rows] == [1.0, 3.0]
    for row in rows:
        energy, heat, m, chi, m_abs, chi_abs = row[1:]
        assert -2.0 - 1e-9 <= energy <= 2.0  # four bonds of J = 1 per site, half counted
        assert heat >= -1e-9 and chi >= -1e-9 and chi_abs >= -1e-9
        assert 0.0 <= m <= m_abs + 1e-12 <= 1.0 + 1e-9
    out = capfd.readouterr().out
    messages = log_messages(out)
    assert messages[-1] == "Simulation completed. Results saved to file: result.txt"
    assert "Non-PT mode, independent temperatures" in messages
    # 70 sweeps, no bars: a progress line every 3 sweeps and at the end, per temperature.
    progress = [m for m in messages if m.startswith("Progress: temperature=")]
    assert len(progress) == 2 * (70 // 3 + 1)
    assert "Progress: temperature=2/2, T=3.0000, phase=measurement, sweep=70/70, 100.0%" in progress
    assert "Progress: temperature=1/2, T=1.0000, phase=equilibration, sweep=3/70, 4.3%" in progress
    # The summary is one event: its first line follows the prefix, the rest start at column 0.
    assert "\nGrid:\n  Dimensions: [4, 4, 1]\n" in out
    assert f"  Model: {model.capitalize() if model != 'xy' else 'Xy'}\n" in out


def test_ising_orders_at_low_and_melts_at_high_temperature(tarnuq, config, table, tmp_path,
                                                            monkeypatch):
    monkeypatch.chdir(tmp_path)
    tarnuq.run_from_py(config(dims=(16, 16, 1), temperatures="[1.0, 10.0]", algorithm="wolff",
                              equilibration=200, measurement=2000, threads=2))
    _, rows = table(tmp_path / "result.txt")
    low, high = rows
    # |M| per site: 2D Ising (Tc = 2.269): nearly saturated at T = 1, small at T = 10.
    assert low[5] > 0.99
    assert high[5] < 0.25
    # Energy per site: -2 + small corrections at T = 1; near -tanh-like high-T value at T = 10.
    assert low[1] == pytest.approx(-1.99, abs=0.02)
    assert -0.35 < high[1] < -0.1


def test_square_ising_energy_matches_exact_solution(tarnuq, config, table, tmp_path, monkeypatch):
    """Energy per site of the 2D Ising model against Onsager's solution (large lattice)."""
    monkeypatch.chdir(tmp_path)
    temps = [1.5, 3.5]
    tarnuq.run_from_py(config(dims=(32, 32, 1), temperatures=str(temps), algorithm="metropolis",
                              equilibration=300, measurement=4000, threads=2))
    _, rows = table(tmp_path / "result.txt")

    def onsager_energy(T):
        beta = 1.0 / T
        k = 2.0 * math.sinh(2 * beta) / math.cosh(2 * beta) ** 2
        n = 4000
        # complete elliptic integral of the first kind by the midpoint rule
        K1 = sum(1.0 / math.sqrt(1 - (k * math.sin((i + 0.5) * math.pi / 2 / n)) ** 2)
                 for i in range(n)) * (math.pi / 2 / n)
        return -1.0 / math.tanh(2 * beta) * (
            1 + 2 / math.pi * (2 * math.tanh(2 * beta) ** 2 - 1) * K1)

    for T, row in zip(temps, rows):
        assert row[1] == pytest.approx(onsager_energy(T), abs=0.02)


def test_results_in_temperature_list_order_with_duplicates(tarnuq, config, table, tmp_path,
                                                          monkeypatch):
    monkeypatch.chdir(tmp_path)
    tarnuq.run_from_py(config(temperatures="[5.0, 0.5, 5.0, 0.0]", threads=3))
    _, rows = table(tmp_path / "result.txt")
    assert [r[0] for r in rows] == [5.0, 0.5, 5.0, 0.0]
    # T = 0 from an ordered start stays ordered; the fluctuations divide by zero.
    t0 = rows[3]
    assert t0[1] == -2.0 and t0[5] == 1.0
    assert math.isnan(t0[2]) or math.isinf(t0[2])


@pytest.mark.parametrize("axis, shown", [
    ("[0, 0, 1]", "   0    0    1"),
    ("[0, 0, 1e200]", "   0    0    1"),
    ("[0, 0, -1e-200]", "   0    0   -1"),
    ("[0, 0, 5e-324]", "   0    0    1"),
    ("[1e-300, 0, 1e300]", "   0    0    1"),
])
def test_anisotropy_axis_of_any_finite_length_acts(tarnuq, config, table, tmp_path, monkeypatch,
                                                   capfd, axis, shown):
    """At T = 0 an ordered Ising start along z keeps every spin: energy per site -2 from the
    bonds and -K from an easy axis along z, whatever the length the axis is written with."""
    monkeypatch.chdir(tmp_path)
    tarnuq.run_from_py(config(temperatures="[0.0]",
                              tail=f"\n[anisotropy]\naxis = [{axis}]\nstrength = [0.5]\n"))
    _, rows = table(tmp_path / "result.txt")
    assert rows[0][1] == -2.5
    assert f"  ion0   | {shown} | 0.500000000000\n" in capfd.readouterr().out


def test_syntax_error_reports_toml_and_logs_nothing(tarnuq, tmp_path, monkeypatch, capfd):
    monkeypatch.chdir(tmp_path)
    with pytest.raises(ValueError) as e:
        tarnuq.run_from_py("[grid\n")
    assert str(e.value).startswith("TOML parse error at line 1, column")
    assert capfd.readouterr().out == ""
    assert not (tmp_path / "result.txt").exists()


@pytest.mark.parametrize(
    "kwargs, message, summary_logged",
    [
        (dict(temperatures="[-1.0]"), "temperatures[0] (-1) must be finite and non-negative",
         False),
        (dict(threads=0), "num_threads must be greater than zero", False),
        # Lattice errors come after the summary and before the mode line.
        (dict(initial_state="x"), "IsingSpin does not support creating spins along the x-axis",
         True),
        (dict(model="xy", initial_state="z", simulation_extra="pt_interval = 5"),
         "XYSpin does not support creating spins along the z-axis", True),
    ],
)
def test_failed_run_raises_outermost_message_and_keeps_old_results(
        tarnuq, config, tmp_path, monkeypatch, capfd, kwargs, message, summary_logged):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "result.txt").write_text("old\n")
    with pytest.raises(ValueError) as e:
        tarnuq.run_from_py(config(**kwargs))
    assert str(e.value) == message
    assert (tmp_path / "result.txt").read_text() == "old\n"
    out = capfd.readouterr().out
    if summary_logged:
        assert len(log_messages(out)) == 1 and "\nGrid:\n" in out
    else:
        assert out == ""


def test_results_file_that_fails_its_flush_fails_after_the_run(tarnuq, config, tmp_path,
                                                               monkeypatch, capfd):
    """/dev/full opens fine and refuses the flush of the buffered table at the end."""
    if not os.access("/dev/full", os.W_OK):
        pytest.skip("no /dev/full")
    monkeypatch.chdir(tmp_path)
    with pytest.raises(ValueError) as e:
        tarnuq.run_from_py(config(savefile="/dev/full"))
    assert str(e.value) == "No space left on device (os error 28)"
    messages = log_messages(capfd.readouterr().out)
    assert any(m.startswith("Progress: temperature=2/2") for m in messages)
    assert not any(m.startswith("Simulation completed") for m in messages)


@pytest.mark.parametrize("pt", [0, 5])
@pytest.mark.parametrize(
    "savefile, message",
    [
        ("no/such/dir/result.txt", "No such file or directory (os error 2)"),
        ("plain/result.txt", "Not a directory (os error 20)"),      # "plain" is a regular file
        ("folder", "Is a directory (os error 21)"),
        ("dangling", "No such file or directory (os error 2)"),    # a link into a missing folder
        ("slashed", "Is a directory (os error 21)"),   # a link to "plain/": open refuses the slash
    ],
)
def test_unusable_results_file_fails_before_the_first_sweep(tarnuq, config, tmp_path,
                                                            monkeypatch, capfd, savefile, message,
                                                            pt):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "plain").write_text("keep\n")
    (tmp_path / "folder").mkdir()
    os.symlink("gone/result.txt", tmp_path / "dangling")
    os.symlink("plain/", tmp_path / "slashed")
    before = sorted(str(p.relative_to(tmp_path)) for p in tmp_path.rglob("*"))
    with pytest.raises(ValueError) as e:
        tarnuq.run_from_py(config(savefile=savefile, equilibration=5000,
                                  simulation_extra=f"pt_interval = {pt}"))
    assert str(e.value) == message
    # The summary and nothing after it: not one sweep ran.
    out = capfd.readouterr().out
    assert len(log_messages(out)) == 1 and "\nGrid:\n" in out
    assert sorted(str(p.relative_to(tmp_path)) for p in tmp_path.rglob("*")) == before
    assert (tmp_path / "plain").read_text() == "keep\n"


def test_lattice_errors_come_before_the_output_targets(tarnuq, config, tmp_path, monkeypatch):
    """Neither the results file nor an archive (T_1.0000.npz is a folder) is reported, and the
    snapshot directory is not made."""
    monkeypatch.chdir(tmp_path)
    (tmp_path / "old" / "T_1.0000.npz").mkdir(parents=True)
    for directory in ("old", "new"):
        with pytest.raises(ValueError) as e:
            tarnuq.run_from_py(config(savefile="no/such/dir/result.txt", initial_state="x",
                                      tail=f"[snapshots]\nsave_directory = \"{directory}\"\n"))
        assert str(e.value) == "IsingSpin does not support creating spins along the x-axis"
    assert [p.name for p in tmp_path.iterdir()] == ["old"]


def test_results_through_a_link_whose_text_and_folder_pass_path_max_together(
        tarnuq, config, table, tmp_path, monkeypatch):
    """Fourteen folders of 200 characters hold a link of 1,406 characters: each name is shorter
    than PATH_MAX, both together are not, and open follows the link from its folder."""
    monkeypatch.chdir(tmp_path)
    folder = tmp_path.joinpath(*["f" * 200] * 14)
    folder.mkdir(parents=True)
    os.symlink("./" * 700 + "target", folder / "lnk")
    assert len(str(folder)) + 1406 > os.pathconf("/", "PC_PATH_MAX")
    tarnuq.run_from_py(config(savefile=str(folder / "lnk")))
    _, rows = table(folder / "target")
    assert [r[0] for r in rows] == [1.0, 3.0]


def test_fifo_with_a_waiting_reader_gets_the_whole_table(tarnuq, config, tmp_path, monkeypatch):
    """The check before the first sweep must not open the FIFO: its reader would take that
    opening and its close as the whole table, and the real one would then block for ever."""
    monkeypatch.chdir(tmp_path)
    fifo = tmp_path / "table.fifo"
    os.mkfifo(fifo)
    got = []

    def reader():
        with open(fifo, "rb") as f:  # blocks until the first writer opens
            got.append(f.read())

    thread = threading.Thread(target=reader, daemon=True)
    thread.start()
    tarnuq.run_from_py(config(savefile=str(fifo)))
    thread.join(timeout=30)
    assert not thread.is_alive()
    lines = got[0].decode("ascii").split("\n")
    assert len(got) == 1 and lines[0].startswith("#T(K)") and len(lines) == 4 and lines[3] == ""


def test_results_through_a_link_and_to_dev_null(tarnuq, config, table, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    tarnuq.run_from_py(config(savefile="/dev/null"))
    assert list(tmp_path.iterdir()) == []
    (tmp_path / "data").mkdir()
    os.symlink("data/table.txt", tmp_path / "link")   # dangling: the table is made at its target
    tarnuq.run_from_py(config(savefile="link"))
    assert (tmp_path / "link").is_symlink()
    _, rows = table(tmp_path / "data" / "table.txt")
    assert [r[0] for r in rows] == [1.0, 3.0]


def lone_spin(config, **kwargs):
    """One Ising site without bonds, updated by Wolff: the cluster is the site alone and always
    flips, so after sweep c (counted from 1) the spin is (-1)^c and the energy stays 0."""
    text = config(dims=(1, 1, 1), algorithm="wolff", **kwargs)
    return "exchange = []\n" + text[:text.index("[[exchange]]")]


# The magnetization column, |mean of the samples|, tells which sweeps were sampled.
@pytest.mark.parametrize(
    "equilibration, measurement, stats_interval, pt_interval, magnetization",
    [
        # Independent: samples after measurement sweeps k = 0, s, 2s, ... of the measurement.
        (0, 7, 3, 0, 1 / 3),    # sweeps 1, 4, 7: - + -
        (1, 7, 3, 0, 1 / 3),    # sweeps 2, 5, 8: + - +  (not the global index: 4, 7 would give 0)
        (0, 10, 3, 0, 0.0),     # four samples, sweeps 1, 4, 7, 10
        (0, 5, 1, 0, 1 / 5),    # every sweep
        (3, 4, 9, 0, 1.0),      # one sample, after the first measurement sweep
        # Tempering: samples at global indices g >= equilibration with g % s == 0.
        (1, 7, 3, 2, 0.0),      # g = 3, 6: sweeps 4, 7
        (100, 10, 3, 10, 1 / 3),  # g = 102, 105, 108: sweeps 103, 106, 109
        (4, 8, 3, 5, 0.0),      # g = 6, 9, across blocks ending at 5, 10, 12
    ],
)
def test_sampling_schedule(tarnuq, config, table, tmp_path, monkeypatch, equilibration,
                           measurement, stats_interval, pt_interval, magnetization):
    monkeypatch.chdir(tmp_path)
    tarnuq.run_from_py(lone_spin(config, temperatures="[1.0, 2.0]", equilibration=equilibration,
                                 measurement=measurement,
                                 simulation_extra=f"pt_interval = {pt_interval}",
                                 output_extra=f"stats_interval = {stats_interval}"))
    _, rows = table(tmp_path / "result.txt")
    assert [r[0] for r in rows] == [1.0, 2.0]
    for row in rows:
        assert row[1] == 0.0
        assert row[3] == pytest.approx(magnetization, abs=1e-6)


def progress_case(pt_interval, equilibration, measurement, log_interval, expected):
    return pytest.param(pt_interval, equilibration, measurement, log_interval, expected,
                        id=f"pt{pt_interval}-E{equilibration}-M{measurement}-log{log_interval}")


@pytest.mark.parametrize(
    "pt_interval, equilibration, measurement, log_interval, expected",
    [
        # The run-wide count carries over the change of phase.
        progress_case(0, 120, 880, 50, [50, 100] + list(range(150, 1001, 50))),
        progress_case(0, 0, 1000, 300, [300, 600, 900, 1000]),
        # No setting and no bars: one twentieth of the run, at least every sweep.
        progress_case(0, 0, 1000, 0, list(range(50, 1001, 50))),
        progress_case(0, 5, 14, 0, list(range(1, 20))),
        # Tempering tests only block ends.
        progress_case(10, 0, 145, 7, [70, 140, 145]),
        progress_case(10, 50, 50, 0, list(range(10, 101, 10))),
    ],
)
def test_progress_line_schedule(tarnuq, config, tmp_path, monkeypatch, capfd, pt_interval,
                                equilibration, measurement, log_interval, expected):
    monkeypatch.chdir(tmp_path)
    temperatures = "[300.0, 1.5]" if pt_interval else "[300.0]"
    tarnuq.run_from_py(lone_spin(config, temperatures=temperatures, equilibration=equilibration,
                                 measurement=measurement,
                                 simulation_extra=f"pt_interval = {pt_interval}",
                                 output_extra=f"progress_log_interval = {log_interval}"))
    got = [m for m in log_messages(capfd.readouterr().out) if m.startswith("Progress:")]
    total = equilibration + measurement
    if pt_interval:
        want = [f"Progress: parallel_tempering sweep={s}/{total}, {s * 100 / total:.1f}%"
                for s in expected]
    else:
        want = [f"Progress: temperature=1/1, T=300.0000, "
                f"phase={'equilibration' if s <= equilibration else 'measurement'}, "
                f"sweep={s}/{total}, {s * 100 / total:.1f}%" for s in expected]
    assert got == want


def test_successful_run_replaces_existing_results(tarnuq, config, table, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "result.txt").write_text("x" * 100000)
    tarnuq.run_from_py(config())
    _, rows = table(tmp_path / "result.txt")
    assert len(rows) == 2


def test_savefile_with_leading_space(tarnuq, config, tmp_path, monkeypatch, capfd):
    monkeypatch.chdir(tmp_path)
    tarnuq.run_from_py(config(savefile=" spaced.txt"))
    assert (tmp_path / " spaced.txt").exists()
    assert "Results saved to file:  spaced.txt" in capfd.readouterr().out


def test_closed_stdout_keeps_log_lines_out_of_the_results(config, tmp_path, python):
    (tmp_path / "cfg.toml").write_text(config())
    code = (
        "import os, _tarnuq\n"
        "os.close(1)\n"
        "_tarnuq.run_from_py(open('cfg.toml').read())\n"
    )
    proc = python(code, tmp_path)
    assert proc.returncode == 0, proc.stderr
    text = (tmp_path / "result.txt").read_text()
    assert "INFO" not in text and "Simulation completed" not in text
    assert text.startswith("#T(K)")


def test_log_lines_have_timestamp_level_and_target(config, tmp_path, python):
    (tmp_path / "cfg.toml").write_text(config())
    proc = python("import _tarnuq; _tarnuq.run_from_py(open('cfg.toml').read())", tmp_path)
    assert proc.returncode == 0, proc.stderr
    first = proc.stdout.split("\n")[0]
    assert LINE.match(first)
    assert "\x1b[32m INFO\x1b[0m" in first or " INFO " in first


@pytest.mark.parametrize(
    "old, new, report",
    [
        ("num_threads = 2", "num_threads = -1",
         "TOML parse error at line 14, column 15\n   |\n14 | num_threads = -1\n"
         "   |               ^^\ninvalid value: integer `-1`, expected usize\n"
         "in `simulation.num_threads`\n"),
        ('model = "ising"', 'model = "Ising"',
         "TOML parse error at line 8, column 9\n  |\n8 | model = \"Ising\"\n  |         ^^^^^^^\n"
         "unknown variant `Ising`, expected one of `ising`, `xy`, `heisenberg`\n"
         "in `simulation.model`\n"),
    ],
)
def test_loader_report_reaches_python_whole(tarnuq, config, old, new, report):
    text = config()
    assert old in text
    with pytest.raises(ValueError) as e:
        tarnuq.run_from_py(text.replace(old, new))
    assert str(e.value) == report


def run_with_terminal_stderr(code, cwd, term):
    """Runs `code` in a fresh interpreter whose standard error is a pseudo-terminal; returns the
    standard output and what reached the terminal."""
    import pty
    import select
    import subprocess
    import sys

    master, slave = pty.openpty()
    env = dict(os.environ)
    env.pop("TERM", None)
    if term is not None:
        env["TERM"] = term
    proc = subprocess.Popen([sys.executable, "-c", code], cwd=cwd, env=env,
                            stdout=subprocess.PIPE, stderr=slave)
    os.close(slave)
    terminal = b""
    try:
        ended = False
        while True:  # drain the terminal so that drawing never blocks
            # Once the child has ended, whatever it wrote last is still read, without waiting.
            if select.select([master], [], [], 0 if ended else 0.05)[0]:
                try:
                    chunk = os.read(master, 65536)
                except OSError:  # every writer has gone
                    break
                if not chunk:
                    break
                terminal += chunk
            elif ended:
                break
            else:
                ended = proc.poll() is not None
        out = proc.stdout.read().decode()
        assert proc.wait(timeout=60) == 0, terminal.decode(errors="replace")
    finally:
        os.close(master)
    return out, terminal.decode(errors="replace")


@pytest.mark.parametrize(
    "term, progress_bar, log_interval, pt_interval, bars, lines",
    [
        ("xterm", True, 0, 0, True, 0),     # bars replace the progress lines
        ("xterm", True, 7, 0, True, 3 * 10),  # 70 sweeps: 7, 14, ..., 70 per temperature
        ("xterm", False, 0, 0, False, 3 * 24),  # no bars: every 3 sweeps and the last
        ("dumb", True, 0, 0, False, 0),     # bars on, but nothing can draw them
        (None, True, 0, 0, False, 0),
        ("xterm", True, 0, 10, True, 0),
        ("xterm", True, 20, 10, True, 4),   # blocks end at 10, ..., 70: lines at 20, 40, 60, 70
    ],
)
def test_bars_on_a_terminal(config, tmp_path, term, progress_bar, log_interval, pt_interval, bars,
                            lines):
    text = config(temperatures="[1.0, 2.0, 3.0]", simulation_extra=f"pt_interval = {pt_interval}",
                  output_extra=f"progress_log_interval = {log_interval}")
    text = text.replace("progress_bar = false", f"progress_bar = {str(progress_bar).lower()}")
    (tmp_path / "cfg.toml").write_text(text)
    out, terminal = run_with_terminal_stderr(
        "import _tarnuq; _tarnuq.run_from_py(open('cfg.toml').read())", tmp_path, term)
    assert len([m for m in log_messages(out) if m.startswith("Progress:")]) == lines
    if not bars:
        assert terminal == ""
    elif pt_interval:
        assert "70/70 sweeps" in terminal
    else:
        assert "3/3 temperatures" in terminal and "T=3.0000 \u2713" in terminal


# A num_threads above what the host can start is in test_pool.py.
@pytest.mark.parametrize("threads", [(os.cpu_count() or 1) + 1, 64])
def test_more_threads_than_cores_writes_nothing_to_stderr(config, table, tmp_path, python,
                                                          threads):
    (tmp_path / "cfg.toml").write_text(config(threads=threads, temperatures="[1.0, 2.0, 3.0]",
                                              equilibration=5, measurement=5))
    proc = python("import _tarnuq; _tarnuq.run_from_py(open('cfg.toml').read())", tmp_path)
    assert proc.returncode == 0, proc.stderr
    assert proc.stderr == ""
    assert f"  Threads: {threads}\n" in proc.stdout
    assert [r[0] for r in table(tmp_path / "result.txt")[1]] == [1.0, 2.0, 3.0]


def test_table_without_samples_is_exact(tarnuq, config, tmp_path, monkeypatch, capfd):
    """Parallel tempering whose sweeps after equilibration (5, 6) miss every multiple of the
    sampling interval: no sample, so every value is NaN; temperatures take all three forms."""
    monkeypatch.chdir(tmp_path)
    text = config(temperatures="[0.0, 0.00001, 2000000.0]", equilibration=4, measurement=2,
                  simulation_extra="pt_interval = 1",
                  output_extra="stats_interval = 10\ngroup_magnetization = true\ngroup = [[0]]")
    text = re.sub(r"\n *(magnetization|susceptibility|magnetization_abs|susceptibility_abs) = true",
                  "", text)
    tarnuq.run_from_py(text)
    nan = "\tNaN         "
    assert (tmp_path / "result.txt").read_text() == (
        "#T(K)       \tEnergy(eV)  \t$C$(eV/K)   \tM$_0$($\\mu_B$)\n"
        f"0.000000    {nan * 3}\n"
        f"1.00000e-5  {nan * 3}\n"
        f"2.00000e6   {nan * 3}\n")
    assert log_messages(capfd.readouterr().out)[-1] == (
        "Simulation completed. Results saved to file: result.txt")


@pytest.mark.parametrize(
    "written, name",
    [
        ('"résultat_Å⁺.txt"', "résultat_Å⁺.txt"),
        ("'résultat_Å⁺.txt'", "résultat_Å⁺.txt"),
        ('"r\\u00e9sultat_\\u00c5\\u207a.txt"', "résultat_Å⁺.txt"),
        # A line-ending backslash trims spaces and line breaks only, up to the first character.
        ('"""\\\n   résultat_Å⁺.txt"""', "résultat_Å⁺.txt"),
        ('"""\\\n\u205fÅngström.txt"""', "\u205fÅngström.txt"),
    ],
    ids=["basic", "literal", "escapes", "trimmed", "trimmed up to a space character"],
)
def test_savefile_with_non_ascii_name(tarnuq, config, tmp_path, monkeypatch, capfd, written,
                                      name):
    monkeypatch.chdir(tmp_path)
    text = config(tail='[notes]\n"Fe²⁺" = 2.0\n"Fe³⁺" = 2.5\n"é" = 1\nq = 2\n')
    assert 'savefile = "result.txt"' in text
    tarnuq.run_from_py(text.replace('savefile = "result.txt"', f"savefile = {written}"))
    assert os.listdir(tmp_path) == [name]
    assert f"Results saved to file: {name}\n" in capfd.readouterr().out

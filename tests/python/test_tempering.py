"""Parallel tempering through whole runs."""

import math
import re

import pytest


def messages(out):
    plain = re.sub(r"\x1b\[[0-9;]*m", "", out)
    return [m.group(1) for m in re.finditer(r"Z  INFO tarnuq::runner: (.*)", plain)]


def test_progress_lines_follow_block_ends(tarnuq, config, tmp_path, monkeypatch, capfd):
    monkeypatch.chdir(tmp_path)
    tarnuq.run_from_py(config(equilibration=5, measurement=20, temperatures="[1.0, 2.0, 3.0]",
                              simulation_extra="pt_interval = 10"))
    got = messages(capfd.readouterr().out)
    assert "PT enabled, swap every 10 sweeps" in got
    assert [m for m in got if m.startswith("Progress:")] == [
        "Progress: parallel_tempering sweep=10/25, 40.0%",
        "Progress: parallel_tempering sweep=20/25, 80.0%",
        "Progress: parallel_tempering sweep=25/25, 100.0%",
    ]


def test_no_sample_gives_nan(tarnuq, config, table, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    tarnuq.run_from_py(config(equilibration=1, measurement=1,
                              simulation_extra="pt_interval = 1",
                              output_extra="stats_interval = 2"))
    _, rows = table(tmp_path / "result.txt")
    assert all(math.isnan(x) for row in rows for x in row[1:])


def test_tempering_agrees_with_independent_temperatures(tarnuq, config, table, tmp_path,
                                                        monkeypatch):
    """Energy per site of a 16x16 Ising ferromagnet, both modes, within statistical error.

    Temperatures close enough for frequent exchanges, away from Tc where errors stay small
    (about 0.003 per site here, so the tolerance is several standard errors)."""
    monkeypatch.chdir(tmp_path)
    temps = "[1.6, 1.7, 1.8, 2.9, 3.0, 3.1]"
    runs = {}
    for name, extra in (("independent", ""), ("tempering", "pt_interval = 5")):
        tarnuq.run_from_py(config(savefile=f"{name}.txt", dims=(16, 16, 1), temperatures=temps,
                                  equilibration=500, measurement=6000, simulation_extra=extra,
                                  threads=4))
        runs[name] = table(tmp_path / f"{name}.txt")[1]
    for a, b in zip(runs["independent"], runs["tempering"]):
        assert a[0] == b[0]
        assert a[1] == pytest.approx(b[1], abs=0.02)


def test_zero_temperature_neighbour_in_tempering(tarnuq, config, table, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    tarnuq.run_from_py(config(temperatures="[0.0, 0.5, 0.0]", equilibration=50, measurement=200,
                              simulation_extra="pt_interval = 5"))
    _, rows = table(tmp_path / "result.txt")
    # Ordered start: T = 0 replicas stay in the ground state, whatever they exchange with.
    assert rows[0][1] == -2.0 and rows[2][1] == -2.0
    assert rows[1][1] == pytest.approx(-2.0, abs=0.01)

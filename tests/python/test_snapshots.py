"""Snapshot archives written by whole runs, read back with numpy and zipfile."""

import contextlib
import os
import pathlib
import re
import shutil
import tempfile
import time
import zipfile

import numpy as np
import pytest


def snapshot_tail(equil=0, steps=0, level=0, directory="snaps"):
    return f"""
[snapshots]
equilibration_interval = {equil}
measurement_interval = {steps}
compression_level = {level}
save_directory = "{directory}"
"""


@pytest.mark.parametrize("level, method", [(0, zipfile.ZIP_STORED), (9, zipfile.ZIP_DEFLATED)])
@pytest.mark.parametrize("pt", [0, 3])
def test_archives_hold_the_snapshots(tarnuq, config, tmp_path, monkeypatch, level, method, pt):
    monkeypatch.chdir(tmp_path)
    extra = f"pt_interval = {pt}" if pt else ""
    tarnuq.run_from_py(config(dims=(3, 4, 5), temperatures="[0.5, 2.0]", equilibration=12,
                              measurement=9, simulation_extra=extra,
                              tail=snapshot_tail(equil=5 if not pt else 6, steps=3, level=level,
                                                 directory="a/b")))
    for T in ("0.5000", "2.0000"):
        path = tmp_path / "a" / "b" / f"T_{T}.npz"
        with zipfile.ZipFile(path) as z:
            infos = z.infolist()
            assert [i.filename for i in infos] == ["equil.npy", "steps.npy"]
            assert all(i.date_time == (1980, 1, 1, 0, 0, 0) for i in infos)
            assert all(i.compress_type == method for i in infos)
        data = np.load(path)
        equil, steps = data["equil"], data["steps"]
        if pt:
            # Taken at block ends (every 3 sweeps): 6 and 12 during equilibration, 15, 18, 21 after.
            assert equil.shape == (2, 1, 3, 4, 5, 3)
            assert steps.shape == (3, 1, 3, 4, 5, 3)
        else:
            # After equilibration sweeps 1, 6, 11 and measurement sweeps 1, 4, 7.
            assert equil.shape == (3, 1, 3, 4, 5, 3)
            assert steps.shape == (3, 1, 3, 4, 5, 3)
        for arr in (equil, steps):
            assert arr.dtype == np.dtype("<f8")
            assert np.all(arr[..., 0:2] == 0.0)
            assert np.all(np.abs(arr[..., 2]) == 1.0)


def test_archive_with_no_snapshots_is_the_bare_container(tarnuq, config, tmp_path, monkeypatch,
                                                        capfd):
    monkeypatch.chdir(tmp_path)
    tarnuq.run_from_py(config(temperatures="[300.0]", tail=snapshot_tail()))
    path = tmp_path / "snaps" / "T_300.0000.npz"
    assert path.stat().st_size == 466
    data = np.load(path)
    assert data["equil"].shape == (0, 0, 0, 0, 0, 3)
    assert data["steps"].shape == (0, 0, 0, 0, 0, 3)
    assert "Saved snapshots to file snaps/T_300.0000.npz successfully" in capfd.readouterr().out


def test_heisenberg_snapshot_values_are_unit_spins(tarnuq, config, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    tarnuq.run_from_py(config(model="heisenberg", temperatures="[1.0]", measurement=4,
                              tail=snapshot_tail(steps=1)))
    steps = np.load(tmp_path / "snaps" / "T_1.0000.npz")["steps"]
    assert steps.shape == (4, 1, 4, 4, 1, 3)
    assert np.allclose(np.linalg.norm(steps, axis=-1), 1.0)


def messages(out):
    plain = re.sub(r"\x1b\[[0-9;]*m", "", out)
    return [m.group(1) for m in re.finditer(r"Z  INFO tarnuq::runner: (.*)", plain)]


@pytest.mark.parametrize("pt", [0, 5])
@pytest.mark.parametrize("directory", ["snaps", "snaps/deeper"])  # "snaps" is a regular file
def test_snapshot_directory_that_cannot_be_made_fails_before_the_first_sweep(
        tarnuq, config, tmp_path, monkeypatch, capfd, pt, directory):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "snaps").write_text("not a directory")
    (tmp_path / "result.txt").write_text("old\n")
    with pytest.raises(ValueError) as e:
        tarnuq.run_from_py(config(temperatures="[1.0, 2.0, 3.0]", equilibration=5000,
                                  simulation_extra=f"pt_interval = {pt}",
                                  tail=snapshot_tail(steps=1, directory=directory)))
    assert str(e.value) == f"Failed to create snapshot directory: {directory}"
    assert (tmp_path / "result.txt").read_text() == "old\n"
    assert (tmp_path / "snaps").read_text() == "not a directory"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["result.txt", "snaps"]
    # The summary and nothing after it: not one sweep ran.
    out = capfd.readouterr().out
    assert len(messages(out)) == 1 and "\nSnapshots: Enable\n" in out


@pytest.mark.parametrize("pt", [0, 5])
def test_results_file_may_live_in_the_snapshot_directory(tarnuq, config, table, tmp_path,
                                                         monkeypatch, pt):
    """The snapshot directory, with its missing parents, is made before the results file is
    checked, so a table inside it is fine."""
    monkeypatch.chdir(tmp_path)
    tarnuq.run_from_py(config(savefile="out/snaps/result.txt",
                              simulation_extra=f"pt_interval = {pt}",
                              tail=snapshot_tail(steps=10, directory="out/snaps")))
    assert sorted(p.name for p in (tmp_path / "out" / "snaps").iterdir()) == [
        "T_1.0000.npz", "T_3.0000.npz", "result.txt"]
    _, rows = table(tmp_path / "out" / "snaps" / "result.txt")
    assert [r[0] for r in rows] == [1.0, 3.0]


@pytest.mark.parametrize("pt", [0, 5])
def test_temperatures_that_print_alike_get_one_archive_each(tarnuq, config, tmp_path,
                                                            monkeypatch, capfd, pt):
    monkeypatch.chdir(tmp_path)
    tarnuq.run_from_py(config(model="heisenberg", temperatures="[1.0, 1.0, 1.00001, 2.0, 1.0]",
                              threads=4, simulation_extra=f"pt_interval = {pt}",
                              tail=snapshot_tail(steps=10)))
    names = ["T_1.0000.npz", "T_1.0000_1.npz", "T_1.0000_2.npz", "T_2.0000.npz",
             "T_1.0000_3.npz"]
    assert sorted(p.name for p in (tmp_path / "snaps").iterdir()) == sorted(names)
    saved = [m for m in messages(capfd.readouterr().out) if m.startswith("Saved snapshots")]
    assert sorted(saved) == sorted(f"Saved snapshots to file snaps/{n} successfully"
                                   for n in names)
    # Five replicas of their own (continuous spins): no archive is another's copy.
    steps = [np.load(tmp_path / "snaps" / n)["steps"] for n in names]
    assert all(a.shape == (5, 1, 4, 4, 1, 3) for a in steps)
    assert len({a.tobytes() for a in steps}) == 5


@pytest.mark.parametrize("pt", [0, 1])
def test_lattice_and_replica_share_one_seed(tarnuq, config, tmp_path, monkeypatch, pt):
    """Sixteen one-cell sublattices without bonds, random start, Metropolis: sublattice i's
    initial spin is +1 exactly when output i of the seed's generator has its top bit clear, and
    the first sweep's trial at site i (energy change 0) accepts exactly when the same output is
    below one half. With one generator state for both, every spin is -1 after that sweep; with
    separate seeds each would be -1 only half the time."""
    monkeypatch.chdir(tmp_path)
    text = config(dims=(1, 1, 1), initial_state="random", temperatures="[1.0, 2.0, 3.0]",
                  equilibration=0, measurement=1, simulation_extra=f"pt_interval = {pt}")
    text = text.replace("sublattices = 1\nspin_magnitudes = [1.0]",
                        "sublattices = 16\nspin_magnitudes = [" + ", ".join(["1.0"] * 16) + "]")
    text = "exchange = []\n" + text[:text.index("[[exchange]]")] + snapshot_tail(steps=1)
    tarnuq.run_from_py(text)
    for T in ("1.0000", "2.0000", "3.0000"):
        steps = np.load(tmp_path / "snaps" / f"T_{T}.npz")["steps"]
        assert steps.shape == (1, 16, 1, 1, 1, 3)
        assert np.all(steps[..., 2] == -1.0)


def tree(root, folder_times=True):
    """Every entry under `root`: kind, size, modification time, a file's bytes, a link's text; so
    anything created, removed, truncated or touched shows. Without `folder_times` a folder's time
    is left out, which an entry made and taken away again changes."""
    state = {}
    for path in sorted(root.rglob("*")):
        st = path.lstat()
        folder = path.is_dir() and not path.is_symlink()
        mtime = None if folder and not folder_times else st.st_mtime_ns
        entry = (oct(st.st_mode), st.st_size, mtime)
        if path.is_symlink():
            entry += (os.readlink(path),)
        elif path.is_file():
            entry += (path.read_bytes(),)
        state[str(path.relative_to(root))] = entry
    return state


TOO_LONG = f"T_{1e300:.4f}"  # 306 characters: more than a file name may have


@pytest.mark.parametrize("pt", [0, 5])
@pytest.mark.parametrize("directory, temperatures, bad, reason", [
    # snaps/T_2.0000.npz is a directory and snaps/T_3.0000.npz a link into a missing folder:
    # the first in list order is reported.
    ("snaps", "[1.0, 2.0, 3.0]", "snaps/T_2.0000.npz", "Is a directory (os error 21)"),
    ("snaps", "[1.0, 3.0]", "snaps/T_3.0000.npz", "No such file or directory (os error 2)"),
    # A folder the call makes is taken away again.
    pytest.param("made/snaps", "[1.0, 1e300]", f"made/snaps/{TOO_LONG}.npz",
                 "File name too long (os error 36)", id="made/snaps-1e300-too-long"),
])
def test_unwritable_archive_fails_before_the_first_sweep(tarnuq, config, tmp_path, monkeypatch,
                                                         capfd, pt, directory, temperatures, bad,
                                                         reason):
    """Every archive is tried before the first sweep, after the snapshot directory and before the
    results table (whose folder is missing here too), without creating or touching anything."""
    monkeypatch.chdir(tmp_path)
    (tmp_path / "snaps").mkdir()
    (tmp_path / "snaps" / "T_1.0000.npz").write_text("an archive of an earlier run")
    (tmp_path / "snaps" / "T_2.0000.npz").mkdir()
    os.symlink("gone/T_3.npz", tmp_path / "snaps" / "T_3.0000.npz")
    before = tree(tmp_path)
    with pytest.raises(ValueError) as e:
        tarnuq.run_from_py(config(savefile="missing/result.txt", temperatures=temperatures,
                                  equilibration=5000, simulation_extra=f"pt_interval = {pt}",
                                  tail=snapshot_tail(steps=1, directory=directory)))
    assert str(e.value) == f"Failed to save snapshots to file {bad} because {reason}"
    assert tree(tmp_path) == before
    out = capfd.readouterr().out
    assert len(messages(out)) == 1 and "\nSnapshots: Enable\n" in out  # no sweep ran


@pytest.fixture
def nobody_room():
    """A folder anyone may enter and write, and a context that runs its body with the effective
    user and group ids of nobody (root stays the saved one): for the permission errors that root
    never meets."""
    if os.geteuid() != 0:
        pytest.skip("needs root to change the effective user id")
    room = pathlib.Path(tempfile.mkdtemp(prefix="tarnuq-"))
    room.chmod(0o777)

    @contextlib.contextmanager
    def as_nobody():
        os.setresgid(65534, 65534, 0)
        os.setresuid(65534, 65534, 0)
        try:
            yield
        finally:
            os.setresuid(0, 0, 0)
            os.setresgid(0, 0, 0)

    yield room, as_nobody
    shutil.rmtree(room)


@pytest.mark.parametrize("pt", [0, 5])
@pytest.mark.parametrize("fixture, bad", [
    ("read-only folder", "snaps/T_1.0000.npz"),
    ("unsearchable folder", "snaps/T_1.0000.npz"),
    ("read-only archive", "snaps/T_3.0000.npz"),  # in a folder nobody may write to
])
def test_archive_without_permission_fails_before_the_first_sweep(tarnuq, config, monkeypatch,
                                                                 capfd, nobody_room, pt, fixture,
                                                                 bad):
    room, as_nobody = nobody_room
    monkeypatch.chdir(room)
    snaps = room / "snaps"
    snaps.mkdir()
    (snaps / "T_3.0000.npz").write_text("an archive of an earlier run")
    (snaps / "T_3.0000.npz").chmod(0o444)
    if fixture == "read-only archive":
        os.chown(snaps, 65534, 65534)
    snaps.chmod({"read-only folder": 0o555, "unsearchable folder": 0o666}.get(fixture, 0o755))
    before = tree(room)
    with as_nobody(), pytest.raises(ValueError) as e:
        tarnuq.run_from_py(config(equilibration=5000, simulation_extra=f"pt_interval = {pt}",
                                  tail=snapshot_tail(steps=1)))
    assert str(e.value) == \
        f"Failed to save snapshots to file {bad} because Permission denied (os error 13)"
    assert tree(room) == before
    assert len(messages(capfd.readouterr().out)) == 1


def test_archive_that_fails_at_the_end_is_logged_and_the_run_goes_on(tarnuq, config, table,
                                                                     tmp_path, monkeypatch,
                                                                     capfd):
    """A target that takes an opening but no data passes the check; its failure at the end is
    logged and the other archives and the table are still written."""
    monkeypatch.chdir(tmp_path)
    (tmp_path / "snaps").mkdir()
    os.symlink("/dev/full", tmp_path / "snaps" / "T_1.0000.npz")
    tarnuq.run_from_py(config(tail=snapshot_tail(steps=10)))
    logged = messages(capfd.readouterr().out)
    assert "Failed to save snapshots to file snaps/T_1.0000.npz because zip file error: i/o error" \
        in logged
    assert "Saved snapshots to file snaps/T_3.0000.npz successfully" in logged
    assert np.load(tmp_path / "snaps" / "T_3.0000.npz")["steps"].shape[0] == 5
    _, rows = table(tmp_path / "result.txt")
    assert len(rows) == 2


@pytest.mark.parametrize("pt", [0, 5])
@pytest.mark.parametrize("savefile, directory, message", [
    ("missing/out.txt", "out/snaps", "No such file or directory (os error 2)"),
    pytest.param("result.txt", "new/" + "n" * 256,
                 "Failed to create snapshot directory: new/" + "n" * 256, id="new/long"),
    ("missing/out.txt", "kept/snaps", "No such file or directory (os error 2)"),
    ("missing/out.txt", "kept/", "No such file or directory (os error 2)"),
])
def test_refused_call_takes_away_the_folders_it_made(tarnuq, config, tmp_path, monkeypatch, pt,
                                                     savefile, directory, message):
    """Only the folders this call made, deepest first: "kept" was there before and stays."""
    monkeypatch.chdir(tmp_path)
    (tmp_path / "kept").mkdir()
    (tmp_path / "kept" / "notes.txt").write_text("mine")
    before = tree(tmp_path, folder_times=False)
    with pytest.raises(ValueError) as e:
        tarnuq.run_from_py(config(savefile=savefile, simulation_extra=f"pt_interval = {pt}",
                                  tail=snapshot_tail(steps=1, directory=directory)))
    assert str(e.value) == message
    assert tree(tmp_path, folder_times=False) == before


@pytest.mark.parametrize("pt", [0, 2])
def test_empty_save_directory_is_the_working_directory(tarnuq, config, tmp_path, monkeypatch,
                                                       capfd, pt):
    monkeypatch.chdir(tmp_path)
    tarnuq.run_from_py(config(simulation_extra=f"pt_interval = {pt}",
                              tail=snapshot_tail(steps=10, directory="")))
    assert sorted(p.name for p in tmp_path.iterdir()) == [
        "T_1.0000.npz", "T_3.0000.npz", "result.txt"]
    assert np.load(tmp_path / "T_3.0000.npz")["steps"].shape[0] > 0
    out = capfd.readouterr().out
    assert "  Snapshot Directory: \n" in out
    assert "Saved snapshots to file T_1.0000.npz successfully" in out


@pytest.mark.parametrize("savefile, directory, message", [
    ("res\\u0000ult.txt", "snaps", 'savefile ("res\\0ult.txt") must not contain a NUL character'),
    ("result.txt", "sn\\u0000aps",
     'save_directory ("sn\\0aps") must not contain a NUL character'),
    ("result.txt\\u0000", "", 'savefile ("result.txt\\0") must not contain a NUL character'),
])
def test_nul_in_an_output_path_fails_before_anything_is_written(tarnuq, config, tmp_path,
                                                                monkeypatch, capfd, savefile,
                                                                directory, message):
    monkeypatch.chdir(tmp_path)
    with pytest.raises(ValueError) as e:
        tarnuq.run_from_py(config(savefile=savefile,
                                  tail=snapshot_tail(steps=1, directory=directory)))
    assert str(e.value) == message
    assert list(tmp_path.iterdir()) == []
    assert capfd.readouterr().out == ""


SNAPSHOT_NEED = re.compile(r"Snapshots need (\d+) bytes \((\d+\.\d) GiB\) of memory, more than "
                           r"the (\d+) bytes \((\d+\.\d) GiB\) of physical memory of this machine")


@pytest.mark.parametrize("pt, temperatures, threads, alive", [
    (0, "[1.0]", 4, 1),         # independent: one temperature at a time
    (1, "[1.0, 2.0]", 1, 2),    # tempering: both temperatures keep theirs to the end
])
def test_snapshots_larger_than_memory_fail_before_the_first_sweep(
        tarnuq, config, tmp_path, monkeypatch, capfd, pt, temperatures, threads, alive):
    physical = os.sysconf("SC_PHYS_PAGES") * os.sysconf("SC_PAGE_SIZE")
    if physical >= alive * 240_000 * 1_000_000:
        pytest.skip("this machine could keep every snapshot")
    monkeypatch.chdir(tmp_path)
    started = time.monotonic()
    with pytest.raises(ValueError) as e:
        tarnuq.run_from_py(config(model="heisenberg", dims=(100, 100, 1),
                                  temperatures=temperatures, threads=threads, equilibration=0,
                                  measurement=1_000_000, simulation_extra=f"pt_interval = {pt}",
                                  tail=snapshot_tail(steps=1)))
    assert time.monotonic() - started < 10
    m = SNAPSHOT_NEED.fullmatch(str(e.value))
    assert m, str(e.value)
    need, need_gib, have, have_gib = int(m[1]), float(m[2]), int(m[3]), float(m[4])
    # 1000000 snapshots of 10000 sites of three doubles, each with its small record.
    per_snapshot, rest = divmod(need, alive * 1_000_000)
    assert rest == 0 and 240_000 < per_snapshot <= 240_256
    assert have == physical
    assert need_gib == pytest.approx(need / 2**30, abs=0.05)
    assert have_gib == pytest.approx(have / 2**30, abs=0.05)
    assert list(tmp_path.iterdir()) == []
    # The summary and nothing after it: no replica was built, no sweep ran.
    out = capfd.readouterr().out
    assert len(messages(out)) == 1 and "\nSnapshots: Enable\n" in out


def big_test_room(path, need):
    """Why this machine cannot hold `need` bytes in memory and on the disk of `path`, or None."""
    free_disk = shutil.disk_usage(path).free
    with open("/proc/meminfo", encoding="ascii") as f:
        available = next(int(line.split()[1]) * 1024 for line in f
                         if line.startswith("MemAvailable:"))
    if free_disk < need:
        return f"{free_disk} bytes free on the disk, {need} needed"
    if available < need:
        return f"{available} bytes of memory available, {need} needed"
    return None


@pytest.mark.skipif(os.environ.get("TARNUQ_BIG_TESTS") != "1",
                    reason="writes a 4.3 GB archive; set TARNUQ_BIG_TESTS=1")
@pytest.mark.parametrize("level, method", [(0, zipfile.ZIP_STORED), (1, zipfile.ZIP_DEFLATED)],
                         ids=["stored", "deflated"])
def test_member_past_4_gib(tarnuq, config, tmp_path, monkeypatch, capfd, level, method):
    """17,900 snapshots of 100 x 100 Heisenberg spins: "steps.npy" holds 4,296,000,128 bytes,
    past the 32-bit sizes, so its sizes go into Zip64 fields; every snapshot reads back."""
    count, sites = 17_900, 100 * 100
    size = 128 + count * sites * 3 * 8
    assert size == 4_296_000_128
    reason = big_test_room(tmp_path, size + 1_000_000_000)
    if reason:
        pytest.skip(reason)
    monkeypatch.chdir(tmp_path)
    path = tmp_path / "snaps" / "T_1.5000.npz"
    try:
        tarnuq.run_from_py(config(model="heisenberg", dims=(100, 100, 1), temperatures="[1.5]",
                                  threads=1, equilibration=10, measurement=count,
                                  tail=snapshot_tail(equil=5, steps=1, level=level)))
        out = capfd.readouterr().out
        assert "Saved snapshots to file snaps/T_1.5000.npz successfully" in out
        with zipfile.ZipFile(path) as z:
            equil_info, steps_info = z.infolist()
            assert (equil_info.filename, steps_info.filename) == ("equil.npy", "steps.npy")
            assert equil_info.extract_version == (10 if level == 0 else 20)
            assert steps_info.extract_version == 45
            assert steps_info.file_size == size
            assert steps_info.compress_type == method
            if level == 0:
                assert steps_info.compress_size == size
                assert path.stat().st_size > 2**32
        # Reading the whole member also checks its CRC-32.
        with np.load(path) as data:
            assert data["equil"].shape == (2, 1, 100, 100, 1, 3)
            steps = data["steps"]
        assert steps.shape == (count, 1, 100, 100, 1, 3)
        for first in range(0, count, 1000):  # past 4 GiB too: unit spins, not zeros or garbage
            block = steps[first:first + 1000]
            assert np.allclose(np.einsum("...k,...k", block, block), 1.0), first
        assert not np.array_equal(steps[0], steps[-1])
    finally:
        path.unlink(missing_ok=True)

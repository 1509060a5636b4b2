"""The worker pool of a run, seen from the host process: as many workers as configured, all
running at once, every one gone when the call returns, and a clear error when they cannot be
started."""

import json
import os
import re
import textwrap

import pytest

from test_run import log_messages

# Runs one configuration in a fresh interpreter and prints, as JSON, the host's thread count
# before the call, the names of the threads there are straight after it returns or raises, and
# the error text if the call failed. LIMIT_MB, when given, caps the address space just before the
# call, leaving that many MiB of room. When next.toml exists, a second call in the same process
# runs it straight afterwards, under the same cap; "next_error" is its error text.
HOST = textwrap.dedent("""\
    import json, os, resource
    import _tarnuq

    def threads():
        names = []
        for tid in os.listdir("/proc/self/task"):
            try:
                with open(f"/proc/self/task/{tid}/comm") as f:
                    names.append(f.read().strip())
            except OSError:  # ended meanwhile
                pass
        return names

    before = len(threads())
    if LIMIT_MB:
        with open("/proc/self/status") as f:
            size_kb = int(re.search(r"VmSize:\\s+(\\d+)", f.read()).group(1))
        limit = (size_kb + LIMIT_MB * 1024) * 1024
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
    error = None
    try:
        _tarnuq.run_from_py(open("cfg.toml").read())
    except ValueError as e:
        error = str(e)
    report = {"before": before, "after": threads(), "error": error}
    if os.path.exists("next.toml"):
        report["next_error"] = None
        try:
            _tarnuq.run_from_py(open("next.toml").read())
        except ValueError as e:
            report["next_error"] = str(e)
    print(json.dumps(report))
    """)


def run_host(python, tmp_path, text, limit_mb=0, next_text=None):
    (tmp_path / "cfg.toml").write_text(text)
    if next_text is not None:
        (tmp_path / "next.toml").write_text(next_text)
    code = "import re\nLIMIT_MB = %d\n" % limit_mb + HOST
    proc = python(code, tmp_path)
    assert proc.returncode == 0, proc.stderr
    *log, report = proc.stdout.rstrip("\n").split("\n")
    return proc, "\n".join(log) + "\n", json.loads(report)


@pytest.mark.parametrize("pt_interval", [0, 7])
@pytest.mark.parametrize("threads", [3, 64])
def test_workers_are_gone_when_the_call_returns(config, table, tmp_path, python, threads,
                                                 pt_interval):
    text = config(threads=threads, temperatures="[1.0, 2.0, 3.0]", equilibration=10,
                  measurement=20, simulation_extra=f"pt_interval = {pt_interval}")
    proc, out, report = run_host(python, tmp_path, text)
    assert report["error"] is None
    assert [r[0] for r in table(tmp_path / "result.txt")[1]] == [1.0, 2.0, 3.0]
    # Only the thread that waits for interrupts stays, created by the first call.
    assert len(report["after"]) == report["before"] + 1, report["after"]
    assert report["after"].count("ctrl-c") == 1
    assert proc.stderr == ""


def test_more_workers_than_cores_run_at_the_same_time(config, tmp_path, python):
    """Twelve temperatures on twelve workers all begin before any of them ends, however few
    cores the machine has: a pool capped at the core count would start the last ones only when
    the first have finished."""
    text = config(threads=12, temperatures=str([1.0 + 0.25 * t for t in range(12)]),
                  dims=(32, 32, 8), equilibration=0, measurement=3000,
                  output_extra="progress_log_interval = 300")
    proc, out, report = run_host(python, tmp_path, text)
    assert report["error"] is None and proc.stderr == ""
    progress = [m for m in log_messages(out) if m.startswith("Progress:")]
    assert len(progress) == 12 * 10
    first = [i for i, m in enumerate(progress) if "sweep=300/3000," in m]
    last = [i for i, m in enumerate(progress) if "sweep=3000/3000," in m]
    assert len(first) == len(last) == 12
    assert max(first) < min(last), progress


def test_pool_that_cannot_start_fails_the_run(config, tmp_path, python):
    """A pool bigger than the process may hold (here the address space leaves room for a few
    dozen stacks of 2 MiB) fails the run after the summary; the workers that did start have
    ended when the call raises."""
    text = config(threads=100000, temperatures="[1.0, 2.0]")
    proc, out, report = run_host(python, tmp_path, text, limit_mb=64)
    assert report["error"] == "Failed to build Rayon thread pool"
    assert "  Threads: 100000\n" in out
    assert len(log_messages(out)) == 1  # the summary only
    assert not (tmp_path / "result.txt").exists()
    assert len(report["after"]) == report["before"] + 1, report["after"]
    assert proc.stderr == ""


@pytest.mark.parametrize("pt_interval", [0, 1])
@pytest.mark.parametrize("threads", [1, 4, 16])
def test_run_out_of_memory_in_the_pool_fails_with_out_of_memory(config, table, tmp_path, python,
                                                                threads, pt_interval):
    """Snapshots kept in memory, one per sweep, outgrow the address space left to the run (600
    snapshots of 24576 doubles per temperature against 64 MiB): on a worker in independent mode,
    on the driver's thread in parallel tempering. Whichever thread runs out first, and however
    few or many the workers, its failure comes back through the pool as the run's error, nothing
    is written, no worker is left and the process lives on: its next run, straight after under
    the same limit, succeeds. The failing thread's first throw is that of the failed allocation,
    with no memory left to set up its exception state then."""
    text = config(model="heisenberg", dims=(32, 32, 8), temperatures="[1.0, 2.0]",
                  equilibration=0, measurement=600, threads=threads,
                  simulation_extra=f"pt_interval = {pt_interval}",
                  tail="[snapshots]\nmeasurement_interval = 1\n")
    next_text = config(savefile="next.txt", threads=threads,
                       simulation_extra=f"pt_interval = {pt_interval}")
    proc, out, report = run_host(python, tmp_path, text, limit_mb=64, next_text=next_text)
    assert report["error"] == "out of memory"
    assert not (tmp_path / "result.txt").exists()
    assert list((tmp_path / "snapshots").iterdir()) == []  # made before the sweeps, no archive
    assert len(report["after"]) == report["before"] + 1, report["after"]
    assert report["after"].count("ctrl-c") == 1
    assert report["next_error"] is None
    assert [r[0] for r in table(tmp_path / "next.txt")[1]] == [1.0, 3.0]
    assert proc.stderr == ""


# Runs of one configuration back to back, as a loop over configurations makes them, under a
# limit of threads as containers and batch jobs set it: the process may start as many threads as
# one run's workers besides those it has, under a user id of its own (the kernel never holds
# root to the limit; root stays the saved user id). RUNS and WORKERS are set before it. Prints,
# as JSON, the failed runs' error texts and the thread count before and after the runs.
LIMITED_RUNS = textwrap.dedent("""\
    import json, os, resource
    import _tarnuq

    with open("cfg.toml") as f:
        text = f.read()
    try:
        _tarnuq.run_from_py("")  # starts the thread that waits for Ctrl-C before the limit
    except ValueError:
        pass
    uid = 3_000_000_000 + os.getpid()
    os.setresuid(uid, uid, 0)
    before = len(os.listdir("/proc/self/task"))
    hard = resource.getrlimit(resource.RLIMIT_NPROC)[1]
    resource.setrlimit(resource.RLIMIT_NPROC, (before + WORKERS, hard))
    stdout = os.dup(1)
    quiet = os.open(os.devnull, os.O_WRONLY)
    os.dup2(quiet, 1)  # every run's log lines
    errors = []
    for _ in range(RUNS):
        try:
            _tarnuq.run_from_py(text)
        except ValueError as e:
            errors.append(str(e))
    after = len(os.listdir("/proc/self/task"))
    os.dup2(stdout, 1)
    print(json.dumps({"errors": errors, "before": before, "after": after}))
    """)


@pytest.mark.skipif(os.geteuid() != 0, reason="limits the threads under a user id of its own")
def test_back_to_back_runs_fit_in_a_limit_of_one_runs_workers(config, tmp_path, python):
    """200 runs of 60 workers one after the other, each allowed no more threads than its own
    workers: every run finds the threads of the one before gone, in the process and in the
    kernel's count of the user's threads, and none fails to build its pool."""
    workers = 60
    temperatures = str([1.0 + 0.05 * t for t in range(workers)])
    # The results go nowhere: the user id of the runs may not write into tmp_path.
    (tmp_path / "cfg.toml").write_text(config(savefile="/dev/null", threads=workers,
                                              temperatures=temperatures, equilibration=1,
                                              measurement=1))
    proc = python(f"RUNS, WORKERS = 200, {workers}\n" + LIMITED_RUNS, tmp_path)
    assert proc.returncode == 0, proc.stderr
    report = json.loads(proc.stdout)
    assert report["errors"] == []
    assert report["after"] == report["before"]
    assert proc.stderr == ""

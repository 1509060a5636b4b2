import os
import signal
import subprocess
import sys
import textwrap

import pytest


def thread_states(pid):
    """Name, state and kernel wait channel of every thread of `pid`, for a failure message."""
    rows = []
    try:
        for task in sorted(os.listdir(f"/proc/{pid}/task")):
            base = f"/proc/{pid}/task/{task}"
            parts = []
            for name in ("comm", "wchan"):
                try:
                    with open(f"{base}/{name}") as f:
                        parts.append(f.read().strip())
                except OSError:
                    parts.append("?")
            try:
                with open(f"{base}/stat") as f:
                    parts.append(f.read().split(")")[-1].split()[0])
            except OSError:
                parts.append("?")
            rows.append(" ".join(parts))
    except OSError:
        return "(gone)"
    return "; ".join(rows)


def finish(process, timeout=30):
    """communicate(), but a child that does not end in time fails with what its threads were
    doing, so a lost interrupt can be told from a slow machine."""
    try:
        return process.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        states = thread_states(process.pid)
        process.kill()
        process.wait()
        pytest.fail(f"child still running after {timeout} s; threads: {states}")

# Makes the given calls, reports how many "ctrl-c" threads exist, then waits for SIGINT.
SCRIPT = textwrap.dedent("""
    import os, sys, time
    import _tarnuq

    def ctrl_c_threads():
        count = 0
        for task in os.listdir("/proc/self/task"):
            with open(f"/proc/self/task/{task}/comm") as comm:
                count += comm.read().strip() == "ctrl-c"
        return count

    for kind in sys.argv[1:]:
        try:
            if kind == "good":
                _tarnuq.run_from_py("not toml [")  # passes the argument checks
            elif kind == "surrogate":
                _tarnuq.run_from_py("\\ud800")  # a str without a UTF-8 form
            else:
                _tarnuq.run_from_py(None)
        except (TypeError, ValueError, UnicodeEncodeError):
            pass
    deadline = time.monotonic() + 1.0  # the waiting thread names itself
    while ctrl_c_threads() == 0 and time.monotonic() < deadline:
        time.sleep(0.01)
    print("ready", ctrl_c_threads(), flush=True)
    time.sleep(60)
    print("not interrupted", flush=True)
""")


def interrupt(code, *args, cwd=None, ready=lambda line: True):
    """Starts `code` in a fresh interpreter, reads its output up to the first line for which
    `ready` holds, sends SIGINT and waits for the end. Returns the exit status, that line (empty
    when the output ended first), the rest of standard output and standard error."""
    process = subprocess.Popen([sys.executable, "-c", code, *args], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True, cwd=cwd, env=dict(os.environ))
    try:
        line = process.stdout.readline()
        while line and not ready(line):
            line = process.stdout.readline()
        process.send_signal(signal.SIGINT)
        out, err = finish(process)
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
    return process.returncode, line, out, err


def interrupt_after(calls):
    return interrupt(SCRIPT, *calls)


@pytest.mark.parametrize("calls, threads", [
    (["good"], 1),
    (["good", "good", "good"], 1),
    (["bad", "good"], 1),  # a rejected call installs nothing; the next good one does
    (["surrogate", "good"], 1),
])
def test_sigint_ends_process_with_status_2(calls, threads):
    status, ready, out, err = interrupt_after(calls)
    assert ready == f"ready {threads}\n"
    assert status == 2, err
    assert out == ""
    assert "Traceback" not in err and "KeyboardInterrupt" not in err


@pytest.mark.parametrize("calls", [[], ["bad"], ["bad", "bad"], ["surrogate"]])
def test_without_good_call_python_keeps_sigint(calls):
    status, ready, out, err = interrupt_after(calls)
    assert ready == "ready 0\n"
    assert status != 2
    assert "KeyboardInterrupt" in err


LONG_RUN = textwrap.dedent("""
    import sys, _tarnuq
    _tarnuq.run_from_py(open("cfg.toml").read())
    print("returned", flush=True)
""")


@pytest.mark.parametrize("pt", [0, 10])
def test_sigint_during_a_run_ends_it_without_results(config, tmp_path, pt):
    """A run far too long to finish: interrupted after its first progress line."""
    text = config(dims=(48, 48, 48), model="heisenberg", temperatures="[1.0, 2.0, 3.0, 4.0]",
                  equilibration=100000, measurement=100000,
                  simulation_extra=f"pt_interval = {pt}" if pt else "",
                  output_extra="progress_log_interval = 1")
    (tmp_path / "cfg.toml").write_text(text)
    status, line, out, err = interrupt(LONG_RUN, cwd=tmp_path, ready=lambda l: "Progress:" in l)
    assert line, err  # the run got as far as its first progress line
    assert status == 2, err
    assert "returned" not in out
    assert "Traceback" not in err and "KeyboardInterrupt" not in err
    assert not (tmp_path / "result.txt").exists()
    # Every line written before the exit is whole.
    assert out == "" or out.endswith("\n")


LATER_HANDLER = textwrap.dedent("""
    import signal, time, _tarnuq
    try:
        _tarnuq.run_from_py("not toml [")
    except ValueError:
        pass
    caught = []
    signal.signal(signal.SIGINT, lambda *_: caught.append(1))
    print("ready", flush=True)
    deadline = time.monotonic() + 20
    while not caught and time.monotonic() < deadline:
        time.sleep(0.01)
    time.sleep(0.2)  # the module's thread would end the process now if it had the signal
    print("caught" if caught else "missed", flush=True)
""")


def test_handler_installed_later_by_the_host_stays_in_force():
    status, line, out, err = interrupt(LATER_HANDLER)
    assert line == "ready\n"
    assert (status, out) == (0, "caught\n"), err

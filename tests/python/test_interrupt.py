import os
import signal
import subprocess
import sys
import textwrap
import threading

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

# Script code: the number of threads named "ctrl-c" in the running process.
CTRL_C_THREADS = textwrap.dedent("""
    import os

    def ctrl_c_threads():
        count = 0
        for task in os.listdir("/proc/self/task"):
            try:
                with open(f"/proc/self/task/{task}/comm") as comm:
                    count += comm.read().strip() == "ctrl-c"
            except FileNotFoundError:
                pass  # a worker of the last run, ending on its own
        return count
""")

# Makes the given calls, reports how many "ctrl-c" threads exist, then waits for SIGINT.
SCRIPT = CTRL_C_THREADS + textwrap.dedent("""
    import os, sys, time
    import _tarnuq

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


# The parent runs once (and calls again), then forks as multiprocessing's "fork" workers do; the
# child named in argv[1] does its part. Every process that is ready for its interrupt says
# "interrupt WHO PID THREADS" (THREADS: its "ctrl-c" threads), or "busy WHO PID THREADS" before a
# run that the test interrupts at its first progress line; whoever forked reports how the child
# ended. The script's own lines start with "script:".
FORKED = CTRL_C_THREADS + textwrap.dedent("""
    import os, sys, time, traceback
    import _tarnuq

    def say(text):
        print("script:", text, flush=True)

    def announce(word, who):
        deadline = time.monotonic() + 10  # the waiting thread names itself
        while ctrl_c_threads() == 0 and time.monotonic() < deadline:
            time.sleep(0.01)
        say(f"{word} {who} {os.getpid()} {ctrl_c_threads()}")

    def wait_for_interrupt(who):
        announce("interrupt", who)
        time.sleep(20)
        say(f"{who} not interrupted")

    def fork(who, body):
        sys.stdout.flush()
        pid = os.fork()
        if pid == 0:
            try:
                body()
            except BaseException:
                traceback.print_exc()
                sys.stdout.flush()
                sys.stderr.flush()
                os._exit(1)
            os._exit(0)
        _, status = os.waitpid(pid, 0)
        say(f"{who} exited with {os.waitstatus_to_exitcode(status)}")

    def run(name):
        with open(name) as f:
            _tarnuq.run_from_py(f.read())

    def idle():
        wait_for_interrupt("child")

    def busy():
        announce("busy", "child")
        run("long.toml")
        say("child returned")

    def runs_again():
        run("child.toml")
        wait_for_interrupt("child")

    def forks_again():
        fork("grandchild", lambda: wait_for_interrupt("grandchild"))
        wait_for_interrupt("child")

    run("parent.toml")
    try:
        _tarnuq.run_from_py("not toml [")
    except ValueError:
        pass
    fork("child", globals()[sys.argv[1]])
    wait_for_interrupt("parent")
""")


def interrupt_each(code, *args, cwd, timeout=30):
    """Runs `code` in a fresh interpreter, in a process group of its own, and interrupts each
    process as it announces itself. Returns the exit status and every line of output (standard
    error included). The whole group is killed after `timeout` seconds."""
    process = subprocess.Popen([sys.executable, "-c", code, *args], stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, text=True, cwd=cwd,
                               env=dict(os.environ), start_new_session=True)
    stuck = []

    def kill_group():
        stuck.append(thread_states(process.pid))
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass

    watchdog = threading.Timer(timeout, kill_group)
    watchdog.start()
    lines = []
    busy = None
    try:
        for line in process.stdout:
            lines.append(line)
            words = line.split()
            if words[:2] == ["script:", "interrupt"]:
                os.kill(int(words[3]), signal.SIGINT)
            elif words[:2] == ["script:", "busy"]:
                busy = int(words[3])
            elif busy is not None and "Progress:" in line:
                os.kill(busy, signal.SIGINT)
                busy = None
        process.wait()
    finally:
        watchdog.cancel()
        if process.poll() is None:
            kill_group()
            process.wait()
    if stuck:
        pytest.fail(f"still running after {timeout} s; threads: {stuck[0]}; output: {lines}")
    return process.returncode, lines


def script_lines(lines):
    """The script's own lines, without "script:" and without process ids."""
    kept = []
    for line in lines:
        words = line.split()
        if words[:1] != ["script:"]:
            continue
        if words[1] in ("interrupt", "busy"):
            del words[3]
        kept.append(" ".join(words[1:]))
    return kept


@pytest.mark.parametrize("child, reports", [
    ("idle", ["interrupt child 1", "child exited with 2"]),
    ("busy", ["busy child 1", "child exited with 2"]),
    ("runs_again", ["interrupt child 1", "child exited with 2"]),
    ("forks_again", ["interrupt grandchild 1", "grandchild exited with 2",
                     "interrupt child 1", "child exited with 2"]),
])
def test_sigint_ends_a_child_forked_after_a_run(config, table, tmp_path, child, reports):
    """Each process ends with status 2 on its own interrupt, through one waiting thread of its
    own: a child idle or in a run, its own child, and the parent after forking."""
    (tmp_path / "parent.toml").write_text(config(savefile="parent.txt"))
    (tmp_path / "child.toml").write_text(config(savefile="child.txt"))
    (tmp_path / "long.toml").write_text(config(
        savefile="long.txt", dims=(8, 8, 8), model="heisenberg", temperatures="[1.0]",
        equilibration=10**9, measurement=10**9, output_extra="progress_log_interval = 1000"))
    status, lines = interrupt_each(FORKED, child, cwd=tmp_path)
    output = "".join(lines)
    assert script_lines(lines) == reports + ["interrupt parent 1"], output
    assert status == 2, output
    assert "Traceback" not in output and "KeyboardInterrupt" not in output
    # The interrupted run wrote no results table; the runs that were let finish did.
    assert not (tmp_path / "long.txt").exists()
    assert len(table(tmp_path / "parent.txt")[1]) == 2
    if child == "runs_again":
        assert len(table(tmp_path / "child.txt")[1]) == 2
    else:
        assert not (tmp_path / "child.txt").exists()


# As FORKED, where the process cannot start its "ctrl-c" thread: at its first call (argv[1] is
# "first_call") or in a child forked after a run ("forked_child"). Python's own KeyboardInterrupt
# is caught and said; a later call, with threads to be had again, installs the module's handling.
NO_THREAD = CTRL_C_THREADS + textwrap.dedent("""
    import os, resource, sys, time
    import _tarnuq

    def say(text):
        print("script:", text, flush=True)

    def tasks():
        return len(os.listdir("/proc/self/task"))

    def wait_for_interrupt(who, thread):
        deadline = time.monotonic() + (10 if thread else 0)  # the waiting thread names itself
        while ctrl_c_threads() == 0 and time.monotonic() < deadline:
            time.sleep(0.01)
        try:
            say(f"interrupt {who} {os.getpid()} {ctrl_c_threads()}")
            time.sleep(20)
            say(f"{who} not interrupted")
        except KeyboardInterrupt:
            say(f"{who} KeyboardInterrupt")

    def limit_threads(more):
        # From now on the process (its children included) may start `more` threads or
        # processes: RLIMIT_NPROC at the count it has plus `more`, under a user id of its own,
        # since the kernel never holds root to the limit. Root stays the saved user id.
        uid = 3_000_000_000 + os.getpid()
        os.setresuid(uid, uid, 0)
        hard = resource.getrlimit(resource.RLIMIT_NPROC)[1]
        resource.setrlimit(resource.RLIMIT_NPROC, (tasks() + more, hard))

    def lift_limit():
        os.setresuid(0, 0, 0)

    with open("cfg.toml") as f:
        CONFIG = f.read()

    def run():
        try:
            _tarnuq.run_from_py(CONFIG)
        except ValueError as e:
            say(f"run: {e}")

    if sys.argv[1] == "first_call":
        limit_threads(0)
        run()
        wait_for_interrupt("parent", False)
        lift_limit()
        run()
        wait_for_interrupt("parent", True)
    else:
        run()  # its workers are gone when it returns
        limit_threads(1)  # the child itself, and nothing in it
        sys.stdout.flush()
        pid = os.fork()
        if pid == 0:
            wait_for_interrupt("child", False)
            lift_limit()
            run()
            wait_for_interrupt("child", True)
            os._exit(0)
        _, status = os.waitpid(pid, 0)
        say(f"child exited with {os.waitstatus_to_exitcode(status)}")
        wait_for_interrupt("parent", True)
""")


@pytest.mark.skipif(os.geteuid() != 0, reason="limits the threads under a user id of its own")
@pytest.mark.parametrize("case, reports", [
    ("first_call", ["run: Failed to build Rayon thread pool", "interrupt parent 0",
                    "parent KeyboardInterrupt", "interrupt parent 1"]),
    ("forked_child", ["interrupt child 0", "child KeyboardInterrupt", "interrupt child 1",
                      "child exited with 2", "interrupt parent 1"]),
])
def test_without_its_thread_python_keeps_sigint_until_a_call_starts_it(config, table, tmp_path,
                                                                       case, reports):
    """A process that cannot start its "ctrl-c" thread, at its first call or as a child forked
    after a run, gets Python's KeyboardInterrupt on Ctrl-C; its next call that can start the
    thread makes Ctrl-C end it with status 2."""
    (tmp_path / "cfg.toml").write_text(config())
    status, lines = interrupt_each(NO_THREAD, case, cwd=tmp_path)
    output = "".join(lines)
    assert script_lines(lines) == reports, output
    assert status == 2, output
    assert len(table(tmp_path / "result.txt")[1]) == 2

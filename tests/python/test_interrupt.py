import os
import signal
import subprocess
import sys
import textwrap

import pytest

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
            else:
                _tarnuq.run_from_py(None)
        except (TypeError, ValueError):
            pass
    deadline = time.monotonic() + 1.0  # the waiting thread names itself
    while ctrl_c_threads() == 0 and time.monotonic() < deadline:
        time.sleep(0.01)
    print("ready", ctrl_c_threads(), flush=True)
    time.sleep(60)
    print("not interrupted", flush=True)
""")


def interrupt_after(calls):
    process = subprocess.Popen([sys.executable, "-c", SCRIPT, *calls], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True, env=dict(os.environ))
    try:
        ready = process.stdout.readline()
        process.send_signal(signal.SIGINT)
        out, err = process.communicate(timeout=30)
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
    return process.returncode, ready, out, err


@pytest.mark.parametrize("calls, threads", [
    (["good"], 1),
    (["good", "good", "good"], 1),
    (["bad", "good"], 1),  # a rejected call installs nothing; the next good one does
])
def test_sigint_ends_process_with_status_2(calls, threads):
    status, ready, out, err = interrupt_after(calls)
    assert ready == f"ready {threads}\n"
    assert status == 2, err
    assert out == ""
    assert "Traceback" not in err and "KeyboardInterrupt" not in err


@pytest.mark.parametrize("calls", [[], ["bad"], ["bad", "bad"]])
def test_without_good_call_python_keeps_sigint(calls):
    status, ready, out, err = interrupt_after(calls)
    assert ready == "ready 0\n"
    assert status != 2
    assert "KeyboardInterrupt" in err

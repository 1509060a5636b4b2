"""Log lines of whole runs in fresh interpreters: styling, redirected and broken standard output."""

import re

import pytest

STYLED = re.compile(
    r"\x1b\[2m\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z\x1b\[0m \x1b\[32m INFO\x1b\[0m "
    r"\x1b\[2mtarnuq::runner\x1b\[0m\x1b\[2m:\x1b\[0m (.*)")
PLAIN = re.compile(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z  INFO tarnuq::runner: (.*)")

# Two runs; NO_COLOR is changed between them (os.environ reaches the C environment).
TWO_RUNS = """
import os, sys, _tarnuq
text = open("cfg.toml").read()
_tarnuq.run_from_py(text)
print("--- between runs", flush=True)
if sys.argv[1] == "unset":
    os.environ.pop("NO_COLOR", None)
else:
    os.environ["NO_COLOR"] = sys.argv[1]
_tarnuq.run_from_py(text)
"""


def prefixed_lines(out):
    """Lines that start an event; the summary's continuation lines are left out."""
    return [line for line in out.split("\n") if re.match(r"(\x1b\[2m)?\d{4}-", line)]


@pytest.mark.parametrize("first, later, styled", [
    (None, "1", True),
    ("", "1", True),
    ("0", "unset", False),
    ("false", "", False),
    ("1", "unset", False),
])
def test_first_call_decides_styling_of_every_line(config, tmp_path, python, monkeypatch, first,
                                                  later, styled):
    (tmp_path / "cfg.toml").write_text(config(output_extra="progress_log_interval = 35"))
    if first is None:
        monkeypatch.delenv("NO_COLOR", raising=False)
    else:
        monkeypatch.setenv("NO_COLOR", first)
    proc = python(TWO_RUNS.replace("sys.argv[1]", repr(later)), tmp_path)
    assert proc.returncode == 0, proc.stderr
    before, after = proc.stdout.split("--- between runs\n")
    pattern = STYLED if styled else PLAIN
    for part in (before, after):
        lines = prefixed_lines(part)
        # Summary, mode line, two progress lines per temperature, completion line.
        assert len(lines) == 7, part
        messages = [pattern.fullmatch(line).group(1) for line in lines]
        assert messages[0] == ""  # the summary starts with a line feed
        assert messages[-1] == "Simulation completed. Results saved to file: result.txt"
    if not styled:
        assert "\x1b" not in proc.stdout


def test_lattice_debug_event_is_never_written(config, tmp_path, python):
    (tmp_path / "cfg.toml").write_text(config())
    proc = python("import _tarnuq; _tarnuq.run_from_py(open('cfg.toml').read())", tmp_path)
    assert proc.returncode == 0, proc.stderr
    assert "DEBUG" not in proc.stdout and "tarnuq::lattice" not in proc.stdout
    assert proc.stderr == ""


def test_stdout_pipe_without_reader_notes_every_event_and_the_run_completes(config, tmp_path,
                                                                           python):
    (tmp_path / "cfg.toml").write_text(config(output_extra="progress_log_interval = 35"))
    code = (
        "import os, _tarnuq\n"
        "read_end, write_end = os.pipe()\n"
        "os.close(read_end)\n"
        "os.dup2(write_end, 1)\n"
        "_tarnuq.run_from_py(open('cfg.toml').read())\n"
    )
    proc = python(code, tmp_path)
    assert proc.returncode == 0, proc.stderr
    note = ("[tracing-subscriber] Unable to write an event to the Writer for this Subscriber! "
            "Error: Broken pipe (os error 32)\n\n")
    assert proc.stderr == note * 7
    assert (tmp_path / "result.txt").read_text().startswith("#T(K)")

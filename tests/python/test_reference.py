"""docs/configuration.md kept true: its snippets run against a real run's output, every key it
lists is read by the loader, and the links to it and from it lead somewhere."""

import re
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
REFERENCE = ROOT / "docs" / "configuration.md"


def checked_block(name):
    """The fenced block that follows the marker <!-- checked: NAME --> in the reference."""
    text = REFERENCE.read_text(encoding="utf-8")
    found = re.findall(rf"<!-- checked: {name} -->\n```\w*\n(.*?)\n```\n", text, re.S)
    assert len(found) == 1, f"one block marked {name!r} expected"
    return found[0] + "\n"


def table_number(x):
    """A number as the results table writes it."""
    if abs(x) >= 1e6 or (x != 0.0 and abs(x) < 1e-4):
        mantissa, exponent = f"{x:.5e}".split("e")
        return f"{mantissa}e{int(exponent)}"
    return f"{x:.6f}"


def raw_table(path):
    """Header names (without the leading #) and rows of field texts, padding removed."""
    lines = path.read_text(encoding="ascii").splitlines()
    header = [h.strip() for h in lines[0].lstrip("#").split("\t")]
    return header, [[f.strip() for f in line.split("\t")] for line in lines[1:]]


VARIANTS = {
    "as written": [],
    "heisenberg, wolff, parallel tempering": [
        ('model = "ising"', 'model = "heisenberg"'),
        ('algorithm = "metropolis"', 'algorithm = "wolff"'),
        ("num_threads = 2\n", "num_threads = 2\npt_interval = 7\n"),
    ],
}


@pytest.mark.parametrize("variant", list(VARIANTS))
def test_snippets_read_the_run_and_match_its_table(tarnuq, tmp_path, monkeypatch, variant):
    config = checked_block("run")
    for old, new in VARIANTS[variant]:
        assert config.count(old) == 1, old
        config = config.replace(old, new)
    monkeypatch.chdir(tmp_path)
    tarnuq.run_from_py(config)
    header, rows = raw_table(tmp_path / "result.txt")

    scope = {}
    exec(checked_block("results-table"), scope)
    assert scope["columns"] == header
    assert scope["table"].shape == (len(rows), len(header))
    assert scope["table"].tolist() == [[float(f) for f in row] for row in rows]
    assert scope["T"].tolist() == [1.5, 3.0]
    assert scope["energy"].tolist() == [float(row[header.index("Energy(eV)")]) for row in rows]

    # The one measurement sample and the last snapshot are the same state, so the energy and
    # |M| recomputed from the snapshot print as the table prints them.
    exec(checked_block("archive"), scope)
    assert [T for T, _, _ in scope["recomputed"]] == [1.5, 3.0]
    for (T, e, m_abs), row in zip(scope["recomputed"], rows):
        assert table_number(e) == row[header.index("Energy(eV)")], T
        assert table_number(m_abs) == row[header.index("|M|($\\mu_B$)")], T


# ---- keys ---------------------------------------------------------------------------------


def documented_keys():
    """(table, key, type) of every key row of the reference: a heading whose code is [name] or
    [[name]] opens table `name` and lists it as a key of the root (""); "Elements of `key`"
    under it opens the elements of that key; any other heading closes the table."""
    keys = []
    table = section = None
    for line in REFERENCE.read_text(encoding="utf-8").splitlines():
        if line.startswith("#"):
            code = re.search(r"`([^`]*)`", line)
            code = code.group(1) if code else ""
            table = None
            if re.fullmatch(r"\[\[?[a-z_]+\]\]?", code):
                section = table = code.strip("[]")
                keys.append(("", section, "table"))
            elif "Elements of `" in line and section:
                table = f"{section}.{code}"
            else:
                section = None
        elif table and line.startswith("| `"):
            cells = [c.strip() for c in line.strip("|").split("|")]
            keys.append((table, cells[0].strip("`"), cells[1]))
    return keys


def toml_value(v):
    if isinstance(v, bool):
        return "true" if v else "false"
    if isinstance(v, (int, float)):
        return repr(v)
    if isinstance(v, str):
        return '"' + v + '"'
    if isinstance(v, list):
        return "[" + ", ".join(toml_value(x) for x in v) + "]"
    return "{ " + ", ".join(f"{k} = {toml_value(x)}" for k, x in v.items()) + " }"


def toml_text(root):
    """Root keys first, then one [table] per dict."""
    lines = [f"{k} = {toml_value(v)}" for k, v in root.items() if not isinstance(v, dict)]
    for name, table in root.items():
        if isinstance(table, dict):
            lines.append(f"[{name}]")
            lines += [f"{k} = {toml_value(v)}" for k, v in table.items()]
    return "\n".join(lines) + "\n"


# Loads, then fails the first check of the values.
BASE_FAILURE = "measurement_steps must be greater than zero"


def config_with(table, key, value):
    root = {
        "exchange": [],
        "grid": {"dimensions": [2, 2, 1], "sublattices": 1, "spin_magnitudes": [1.0],
                 "periodic_boundary": [True, True, True]},
        "simulation": {"model": "ising", "algorithm": "metropolis", "initial_state": "z",
                       "equilibration_steps": 0, "measurement_steps": 0, "temperatures": [1.0],
                       "num_threads": 1},
        "output": {"energy": True, "progress_bar": False},
        "anisotropy": {"axis": [[0.0, 0.0, 1.0]], "strength": [1.0]},
    }
    if table == "":
        root[key] = value
    elif table == "simulation.temperature_range":
        root["simulation"]["temperature_range"] = [{"start": 1.0, "end": 2.0, "step": 1.0,
                                                    key: value}]
    elif table == "exchange":
        root["exchange"] = [{"strength": 1.0, key: value}]
    else:
        root.setdefault(table, {})[key] = value
    return toml_text(root)


KEYS = documented_keys()


def test_reference_lists_the_tables_and_keys():
    tables = {key for table, key, _ in KEYS if table == ""}
    assert tables == {"grid", "simulation", "output", "exchange", "structure", "anisotropy",
                      "snapshots"}
    assert len(KEYS) > 50


@pytest.mark.parametrize("table, key, kind", KEYS, ids=[f"{t}.{k}".lstrip(".") for t, k, _ in KEYS])
def test_every_listed_key_is_read_by_the_loader(tarnuq, table, key, kind):
    """A value of the wrong type under the key gets the loader's type error at that key, while
    the same value under a key the loader does not know is ignored."""
    wrong = 1 if kind.startswith("string") else "x"
    with pytest.raises(ValueError) as read:
        tarnuq.run_from_py(config_with(table, key, wrong))
    lines = str(read.value).splitlines()
    path = f"{table}.{key}".lstrip(".")
    assert lines[-1] == f"in `{path}`", str(read.value)
    assert lines[-2].startswith("invalid type: ") or lines[-2] == "wanted string or table"

    with pytest.raises(ValueError, match=f"^{BASE_FAILURE}$"):
        tarnuq.run_from_py(config_with(table, key + "_unknown", wrong))


# ---- links --------------------------------------------------------------------------------


def slug(heading):
    return re.sub(r"[^\w\- ]", "", heading.strip().lower()).replace(" ", "-")


def anchors(path):
    text = path.read_text(encoding="utf-8")
    return {slug(m.group(1)) for m in re.finditer(r"^#+ (.*)$", text, re.M)}


@pytest.mark.parametrize("document", ["README.md", "docs/configuration.md"])
def test_links_lead_to_files_and_headings(document):
    source = ROOT / document
    links = re.findall(r"\]\(([^)\s]+)\)", source.read_text(encoding="utf-8"))
    assert links
    for link in links:
        if link.startswith(("http://", "https://")):
            continue
        target, _, anchor = link.partition("#")
        path = (source.parent / target).resolve() if target else source
        assert path.exists(), link
        if anchor:
            assert anchor in anchors(path), link


def test_readme_and_every_example_name_the_reference():
    assert "](docs/configuration.md)" in (ROOT / "README.md").read_text(encoding="utf-8")
    examples = sorted((ROOT / "examples").rglob("*.toml")) + [ROOT / "examples" / "run.py"]
    assert len(examples) == 4
    for example in examples:
        assert "docs/configuration.md" in example.read_text(encoding="utf-8"), example

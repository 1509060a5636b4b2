import inspect
import os
import re
import subprocess
import sys
import textwrap

import pytest


def make_local():
    class Local:
        pass

    return Local()


class HiddenName(type):
    """A metaclass whose classes refuse to tell their __qualname__."""

    def __getattribute__(cls, name):
        if name == "__qualname__":
            raise AttributeError(name)
        return super().__getattribute__(name)


class Anonymous(metaclass=HiddenName):
    pass


class NumberName(type):
    def __getattribute__(cls, name):
        if name == "__qualname__":
            return 42
        return super().__getattribute__(name)


class Numbered(metaclass=NumberName):
    pass


class Shown(str):
    def __str__(self):
        return "shown instead"


class Unprintable(str):
    def __str__(self):
        raise RuntimeError("no text")


class NeverEqual(str):
    """Matches no other string under ==; the keyword must still be recognised by its bytes."""

    def __eq__(self, other):
        return False

    __hash__ = str.__hash__


class Text(str):
    def __str__(self):
        return "not the content"


def test_import_facts(tarnuq):
    assert tarnuq.__all__ == ["run_from_py"]
    assert tarnuq.__doc__ == ""
    f = tarnuq.run_from_py
    assert f.__name__ == "run_from_py"
    assert f.__text_signature__ == "(content)"
    assert f.__doc__ is None
    assert f.__module__ == "_tarnuq"
    assert f.__self__ is tarnuq
    params = list(inspect.signature(f).parameters.values())
    assert [(p.name, p.kind) for p in params] == [
        ("content", inspect.Parameter.POSITIONAL_OR_KEYWORD)
    ]


MISSING = "run_from_py() missing 1 required positional argument: 'content'"
MULTIPLE = "run_from_py() got multiple values for argument 'content'"
NOTE = "while processing 'content'"

# (arguments, keyword arguments, message, carries the note)
TYPE_ERRORS = [
    ((), {}, MISSING, False),
    (("a", "b"), {}, "run_from_py() takes 1 positional arguments but 2 were given", False),
    # the positional count is checked before any keyword
    (("a", "b", "c"), {"bogus": 1}, "run_from_py() takes 1 positional arguments but 3 were given",
     False),
    (("a",), {"content": "b"}, MULTIPLE, False),
    ((), {"text": "a"}, "run_from_py() got an unexpected keyword argument 'text'", False),
    ((), {"content": "a", "other": 1}, "run_from_py() got an unexpected keyword argument 'other'",
     False),
    ((), {"other": 1, "content": "a"}, "run_from_py() got an unexpected keyword argument 'other'",
     False),
    # keywords are taken in call order: the duplicate comes first here
    (("a",), {"content": "b", "other": 1}, MULTIPLE, False),
    (("a",), {"other": 1, "content": "b"},
     "run_from_py() got an unexpected keyword argument 'other'", False),
    ((), {"\ud800": 1}, "run_from_py() got an unexpected keyword argument '\ufffd\ufffd\ufffd'",
     False),
    ((), {Shown("x"): 1}, "run_from_py() got an unexpected keyword argument 'shown instead'",
     False),
    ((None,), {}, "'None' is not an instance of 'str'", True),
    ((), {"content": None}, "'None' is not an instance of 'str'", True),
    ((b"[grid]",), {}, "'bytes' object is not an instance of 'str'", True),
    ((1,), {}, "'int' object is not an instance of 'str'", True),
    ((make_local(),), {}, "'make_local.<locals>.Local' object is not an instance of 'str'",
     True),
    ((Anonymous(),), {}, "'<failed to extract type name>' object is not an instance of 'str'",
     True),
    ((Numbered(),), {}, "'<failed to extract type name>' object is not an instance of 'str'",
     True),
]


@pytest.mark.parametrize("args, kwargs, message, noted", TYPE_ERRORS)
def test_argument_type_errors(tarnuq, args, kwargs, message, noted):
    with pytest.raises(TypeError) as info:
        tarnuq.run_from_py(*args, **kwargs)
    assert type(info.value) is TypeError
    assert str(info.value) == message
    assert getattr(info.value, "__notes__", []) == ([NOTE] if noted else [])


def test_unprintable_keyword_goes_to_unraisable_hook(tarnuq, monkeypatch):
    seen = []
    monkeypatch.setattr(sys, "unraisablehook", seen.append)
    with pytest.raises(TypeError) as info:
        tarnuq.run_from_py(**{Unprintable("x"): 1})
    assert str(info.value) == (
        "run_from_py() got an unexpected keyword argument '<unprintable Unprintable object>'")
    assert [(u.exc_type, str(u.exc_value)) for u in seen] == [(RuntimeError, "no text")]


@pytest.mark.parametrize("kwargs", [{"content": "\ud800"}, {}], ids=["keyword", "position"])
def test_text_without_utf8_form(tarnuq, kwargs):
    with pytest.raises(UnicodeEncodeError) as info:
        if kwargs:
            tarnuq.run_from_py(**kwargs)
        else:
            tarnuq.run_from_py("[grid]\n\ud800")
    assert info.value.reason == "surrogates not allowed"
    assert info.value.__notes__ == [NOTE]


# Each passes the argument checks; the run itself then fails on this text.
ACCEPTED = [
    (("not toml [",), {}),
    ((), {"content": "not toml ["}),
    ((), {NeverEqual("content"): "not toml ["}),
    ((Text("not toml ["),), {}),
    (("",), {}),
]


@pytest.mark.parametrize("args, kwargs", ACCEPTED)
def test_failing_run_raises_value_error(tarnuq, args, kwargs):
    with pytest.raises(ValueError) as info:
        tarnuq.run_from_py(*args, **kwargs)
    assert type(info.value) is ValueError
    assert len(info.value.args) == 1
    assert isinstance(info.value.args[0], str)
    assert info.value.args[0].startswith("TOML parse error at line 1, column ")
    assert not hasattr(info.value, "__notes__")


def run_script(body):
    env = dict(os.environ)
    return subprocess.run([sys.executable, "-c", textwrap.dedent(body)], capture_output=True,
                          text=True, env=env, timeout=60)


def test_argument_errors_write_nothing_to_stdout():
    result = run_script("""
        import _tarnuq
        calls = [((), {}), (("a", "b"), {}), ((None,), {}), ((b"x",), {}), ((), {"x": 1}),
                 (("\\ud800",), {})]
        for args, kwargs in calls:
            try:
                _tarnuq.run_from_py(*args, **kwargs)
            except (TypeError, UnicodeEncodeError):
                pass
            else:
                raise SystemExit("accepted a bad argument")
    """)
    assert result.returncode == 0, result.stderr
    assert result.stdout == ""
    assert result.stderr == ""


class Names(list):
    pass


def refuse(name):
    raise RuntimeError(f"no {name}")


def absent(name):
    raise AttributeError(name)


# What the module holds before its exec slot runs -> __all__ after it, or the error.
EXEC_CASES = [
    ({}, ["run_from_py"], None),
    ({"__all__": ["other"]}, ["other", "run_from_py"], None),
    ({"__all__": Names(["other"])}, Names(["other", "run_from_py"]), None),
    ({"__getattr__": absent}, ["run_from_py"], None),
    ({"__all__": ("other",)}, None, (TypeError, "'tuple' object is not an instance of 'list'")),
    ({"__getattr__": refuse}, None, (RuntimeError, "no __all__")),
]


@pytest.mark.parametrize("preset, expected_all, error", EXEC_CASES)
def test_exec_slot_extends_all(preset, expected_all, error):
    import importlib.util

    spec = importlib.util.find_spec("_tarnuq")
    module = importlib.util.module_from_spec(spec)
    for name, value in preset.items():
        setattr(module, name, value)
    if error is None:
        spec.loader.exec_module(module)
        assert type(module.__all__) is type(expected_all)
        assert module.__all__ == expected_all
        assert module.run_from_py.__self__ is module
    else:
        with pytest.raises(error[0], match=f"^{re.escape(error[1])}$"):
            spec.loader.exec_module(module)
        assert "run_from_py" not in vars(module)


@pytest.mark.parametrize("by_keyword", [False, True], ids=["position", "keyword"])
def test_successful_run_returns_none(tarnuq, config, table, tmp_path, monkeypatch, by_keyword):
    monkeypatch.chdir(tmp_path)
    text = config(equilibration=2, measurement=3)
    result = tarnuq.run_from_py(content=text) if by_keyword else tarnuq.run_from_py(text)
    assert result is None
    _, rows = table(tmp_path / "result.txt")
    assert [r[0] for r in rows] == [1.0, 3.0]


def test_value_error_shows_only_the_outermost_message(tarnuq, config, tmp_path, monkeypatch):
    # Opening the structure file fails with an operating-system error that the reader wraps.
    monkeypatch.chdir(tmp_path)
    text = config(tail="""
        [structure]
        file = "no/such/POSCAR"
        """).replace("offsets = [[1, 0, 0], [-1, 0, 0], [0, 1, 0], [0, -1, 0]]",
                     "neighbor_order = 1")
    with pytest.raises(ValueError) as info:
        tarnuq.run_from_py(text)
    assert info.value.args == ("failed to open POSCAR `no/such/POSCAR`",)

"""Loader reports of texts that the parser reads in a way of its own, through run_from_py."""

import os

import pytest

NESTING = ("Error while parsing key: exceeded maximum nesting depth of 512 (nested tables, arrays "
           "and dotted keys)")


def report(tarnuq, text):
    with pytest.raises(ValueError) as e:
        tarnuq.run_from_py(text)
    return str(e.value)


@pytest.mark.parametrize("depth", [600, 300000])
@pytest.mark.parametrize("brackets", ["[]", "[[]]"], ids=["table", "array-of-tables"])
def test_byte_order_mark_before_a_deep_header_is_refused(tarnuq, python, tmp_path, brackets,
                                                         depth):
    """The mark changes nothing: refused where the header starts, as without it. In a child
    interpreter, so that a crash fails this test only."""
    half = len(brackets) // 2
    code = (
        f"import sys; sys.path.insert(0, {os.path.dirname(tarnuq.__file__)!r})\n"
        "import _tarnuq\n"
        f"header = {brackets[:half]!r} + 'a.' * {depth} + 'a' + {brackets[half:]!r} + '\\n'\n"
        "for text in (header, '\\ufeff' + header):\n"
        "    try:\n"
        "        _tarnuq.run_from_py(text)\n"
        "    except ValueError as e:\n"
        "        lines = str(e).split('\\n')\n"
        "        print(lines[0], lines[4], sep='|')\n"
    )
    proc = python(code, tmp_path)
    assert proc.returncode == 0, proc.stderr[-2000:]
    assert proc.stdout == f"TOML parse error at line 1, column 1|{NESTING}\n" * 2


PAIR = "Error while parsing key-value pair: cannot redefine existing integer '"
HEADER = "Error while parsing table header: cannot redefine existing table '"


@pytest.mark.parametrize("text, message", [
    ('"x' + "é" * 200 + '" = 1\n"x' + "é" * 200 + '" = 2\n', PAIR + '"x' + "é" * 200 + "\"'"),
    ('["x' + "é" * 200 + '"]\n["x' + "é" * 200 + '"]\n', HEADER + '"x' + "é" * 200 + "\"'"),
    # The parser cuts its message for the text itself after 511 bytes.
    ('"x' + "é" * 300 + '" = 1\n"x' + "é" * 300 + '" = 2\n', PAIR + '"x' + "é" * 218),
], ids=["pair", "header", "cut"])
def test_long_non_ascii_redefined_key_is_quoted_as_written(tarnuq, text, message):
    assert report(tarnuq, text).split("\n")[4] == message


def test_key_equal_through_an_escape_comes_before_a_later_syntax_error(tarnuq):
    assert report(tarnuq, '"é" = 1\n"\\u00e9" = 2\nx = \n') == (
        "TOML parse error at line 2, column 12\n"
        "  |\n"
        '2 | "\\u00e9" = 2\n'
        "  |            ^\n"
        "Error while parsing key-value pair: cannot redefine existing integer '\"\\u00e9\"'\n"
    )

"""Loader reports of texts that the parser reads in a way of its own, through run_from_py."""

import json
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


@pytest.mark.parametrize("text, line, caret, message", [
    ('[""]\n[""]\n', '2 | [""]', "  | ^",
     "Error while parsing table header: cannot redefine existing table '\"\"'"),
    ('[["ab".""]]\n["ab".""]\n', '2 | ["ab".""]', "  | ^",
     "Error while parsing table header: cannot redefine existing array '\"ab\".\"\"' as table"),
    ("''=1\n''=2\n", "2 | ''=2", "  |    ^",
     "Error while parsing key-value pair: cannot redefine existing integer ''''"),
], ids=["header", "array-of-tables", "pair"])
def test_empty_quoted_last_key_segment_is_quoted_as_written(tarnuq, text, line, caret, message):
    column = 4 if "=" in text else 1
    assert report(tarnuq, text) == (
        f"TOML parse error at line 2, column {column}\n  |\n{line}\n{caret}\n{message}\n")


EARLIER_ERRORS = {
    "syntax error": (
        "x = ]\n",
        "TOML parse error at line 1, column 5\n"
        "  |\n"
        "1 | x = ]\n"
        "  |     ^\n"
        "Error while parsing key-value pair: expected value, saw ']'\n",
    ),
    "redefinition": (
        "[a]\n[a]\n",
        "TOML parse error at line 2, column 1\n"
        "  |\n"
        "2 | [a]\n"
        "  | ^\n"
        "Error while parsing table header: cannot redefine existing table 'a'\n",
    ),
}
FRONTS = {"plain": "", "byte-order mark": "\ufeff", "non-ASCII comment": "# größe\n"}


@pytest.mark.parametrize("deep", [
    "'[' + 'a.' * 300000 + 'a]\\n'",
    "'[[' + 'a.' * 300000 + 'a]]\\n'",
    "'a.' * 300000 + 'a = 1\\n'",
    "'y = ' + '{b=' * 300000 + '1' + '}' * 300000 + '\\n'",
], ids=["table header", "array-of-tables header", "dotted key", "inline table"])
def test_an_error_before_a_too_deep_line_is_reported_as_without_it(tarnuq, python, tmp_path,
                                                                    deep):
    """The report is the one of the text without the deep line, after a byte-order mark and
    through the stand-ins of non-ASCII text too. In a child interpreter, so that a crash fails
    this test only."""
    texts = {(item, front): FRONTS[front] + EARLIER_ERRORS[item][0]
             for item in EARLIER_ERRORS for front in FRONTS}
    code = (
        f"import json, sys; sys.path.insert(0, {os.path.dirname(tarnuq.__file__)!r})\n"
        "import _tarnuq\n"
        f"deep = {deep}\n"
        "reports = []\n"
        f"for text in {list(texts.values())!r}:\n"
        "    try:\n"
        "        _tarnuq.run_from_py(text + deep)\n"
        "        reports.append(None)\n"
        "    except ValueError as e:\n"
        "        reports.append(str(e))\n"
        "print(json.dumps(reports))\n"
    )
    proc = python(code, tmp_path)
    assert proc.returncode == 0, proc.stderr[-2000:]
    reports = dict(zip(texts, json.loads(proc.stdout)))
    for (item, front), text in texts.items():
        assert reports[item, front] == report(tarnuq, text), (item, front)
        if front != "non-ASCII comment":
            assert reports[item, front] == EARLIER_ERRORS[item][1], (item, front)

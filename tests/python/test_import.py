def test_module_imports(tarnuq):
    assert tarnuq.__name__ == "_tarnuq"

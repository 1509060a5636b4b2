import pytest


@pytest.fixture
def tarnuq():
    import _tarnuq

    return _tarnuq

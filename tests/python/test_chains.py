"""Classical XY and Heisenberg rings against the exact results of the infinite chain.

With K = J / (kB T) the bond energy is -J r(K) and the heat capacity per site K^2 r'(K), where
r = I1(K) / I0(K) for plane rotators and r = coth K - 1/K (Langevin) for spheres. On a ring of
N sites the corrections are of order r^N, far below the statistical errors here."""

import math

import pytest

N = 96
TEMPERATURES = [0.5, 1.0, 2.5]


def bessel_i(nu, x):
    return sum((x / 2) ** (2 * k + nu) / (math.factorial(k) * math.factorial(k + nu))
               for k in range(60))


def xy_exact(T):
    K = 1.0 / T
    r = bessel_i(1, K) / bessel_i(0, K)
    return -r, K * K * (1 - r / K - r * r)


def heisenberg_exact(T):
    K = 1.0 / T
    r = 1 / math.tanh(K) - 1 / K
    return -r, 1 - (K / math.sinh(K)) ** 2


def ring_config(model, algorithm, initial, measurement, stats_interval, magnitude, strength):
    return f"""
[grid]
dimensions = [{N}, 1, 1]
sublattices = 1
spin_magnitudes = [{magnitude}]
periodic_boundary = [true, false, false]

[simulation]
model = "{model}"
algorithm = "{algorithm}"
initial_state = "{initial}"
equilibration_steps = 500
measurement_steps = {measurement}
temperatures = {[T * strength * magnitude ** 2 for T in TEMPERATURES]}
num_threads = 3
boltzmann_constant = 1.0

[output]
energy = true
heat_capacity = true
stats_interval = {stats_interval}
progress_bar = false

[[exchange]]
from_sublattice = 0
to_sublattice = 0
offsets = [[1, 0, 0], [-1, 0, 0]]
strength = {strength}
"""


# Metropolis: one sample per sweep. Wolff: a cluster holds a few sites on a chain, so many
# more updates, sampled every 8th. Magnitude m and J enter only as J m^2, which sets the unit
# of temperature: the second magnitude checks that spins carry their length everywhere.
@pytest.mark.parametrize("model,exact,initial", [("xy", xy_exact, "x"),
                                                 ("heisenberg", heisenberg_exact, "z")])
@pytest.mark.parametrize("algorithm,measurement,interval", [("metropolis", 20000, 1),
                                                            ("wolff", 200000, 8)])
@pytest.mark.parametrize("magnitude,strength", [(1.0, 1.0), (1.5, 0.4)])
def test_ring_energy_and_heat_capacity(tarnuq, table, tmp_path, monkeypatch, model, exact,
                                       initial, algorithm, measurement, interval, magnitude,
                                       strength):
    monkeypatch.chdir(tmp_path)
    tarnuq.run_from_py(ring_config(model, algorithm, initial, measurement, interval, magnitude,
                                   strength))
    header, rows = table(tmp_path / "result.txt")
    assert header == ["#T(K)", "Energy(eV)", "$C$(eV/K)"]
    unit = strength * magnitude ** 2
    for T_reduced, row in zip(TEMPERATURES, rows):
        energy, heat = exact(T_reduced)
        # Standard errors are about 0.0012 (energy) and 0.015 (heat capacity).
        assert row[1] / unit == pytest.approx(energy, abs=0.01), (T_reduced, row)
        assert row[2] == pytest.approx(heat, abs=0.08), (T_reduced, row)

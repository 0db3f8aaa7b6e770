#!/usr/bin/env python3
"""Prints the constant tables of src/random/exp_log.cpp (run: python3 tools/exp_log_tables.py).

Every value is worked out with 200-bit arithmetic (mpmath) and then rounded to double exactly
with Python's integer division, so the tables do not depend on any C library.
"""
from fractions import Fraction

from mpmath import mp, mpf

mp.prec = 200


def exact(x):
    """The mpf value x as an exact fraction."""
    sign, man, exp, _ = mp.mpf(x)._mpf_
    return (-1) ** sign * Fraction(man) * Fraction(2) ** exp


def to_double(q):
    return float(Fraction(q))  # numerator / denominator: correctly rounded to nearest


def on_grid(q, bits):
    """q rounded to the nearest multiple of 2^-bits."""
    scaled = Fraction(q) * 2**bits
    return Fraction(round(scaled), 2**bits)


def hex_double(q):
    return float(q).hex()


def split(q, bits=None):
    """hi + lo: hi the double nearest q (or q rounded to a multiple of 2^-bits), lo the double
    nearest the rest."""
    hi = Fraction(to_double(q)) if bits is None else on_grid(q, bits)
    assert Fraction(to_double(hi)) == hi
    return to_double(hi), to_double(q - hi)


print("// 2^(j/64) for j = 0..63 as hi + lo.")
for j in range(64):
    hi, lo = split(exact(mpf(2) ** (mpf(j) / 64)))
    print(f"  {{{hi.hex()}, {lo.hex()}}},")

ln2 = exact(mp.log(2))
inv = to_double(Fraction(64) / ln2)
step = ln2 / 64
step_hi = on_grid(step, 45)  # 39 bits: k * step_hi is exact for |k| < 2^14
print(f"// 64/ln2 = {inv.hex()}")
print(f"// ln2/64 hi = {to_double(step_hi).hex()}, lo = {to_double(step - step_hi).hex()}")

ln2_hi, ln2_lo = split(ln2, 44)
print(f"// ln2 hi = {ln2_hi.hex()}, lo = {ln2_lo.hex()}")

print("// log table: c_i, -ln(c_i) hi (multiple of 2^-44), lo")
for i in range(128):
    if i == 0 or i == 127:
        c = Fraction(1)
    else:
        centre = 1 + Fraction(2 * i + 1, 256)
        if i >= 53:
            centre /= 2
        c = on_grid(1 / centre, 10)
    minus_log_c = -exact(mp.log(mpf(c.numerator) / c.denominator))
    hi, lo = split(minus_log_c, 44) if c != 1 else (0.0, 0.0)
    print(f"  {{{to_double(c).hex()}, {hi.hex()}, {lo.hex()}}},")

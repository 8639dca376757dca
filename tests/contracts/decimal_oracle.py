#!/usr/bin/env python3
"""Independent answers for the decimal tests, from Python's decimal module.

Reads one case a line from stdin and prints one answer a line:
  mul A B   -> the exact product in fixed notation, then the product rounded to a whole number
  pct A M   -> A x M / 100 rounded to a whole number, or "overflow" outside 64 bits
  round X   -> X rounded to a whole number, or "overflow" outside 64 bits
Rounding is half to even; the arithmetic has 28 significant digits and must be exact before the
rounding, which the script checks (an inexact step stops it).
"""
import decimal
import sys

exact = decimal.Context(prec=28, rounding=decimal.ROUND_HALF_EVEN, traps=[decimal.Inexact, decimal.Overflow])
rounding = decimal.Context(prec=60, rounding=decimal.ROUND_HALF_EVEN)
INT64_MIN, INT64_MAX = -(2**63), 2**63 - 1


def whole(value):
    rounded = rounding.quantize(value, decimal.Decimal(1))
    as_int = int(rounded)
    return str(as_int) if INT64_MIN <= as_int <= INT64_MAX else "overflow"


for line in sys.stdin:
    parts = line.split()
    if not parts:
        continue
    kind, args = parts[0], [decimal.Decimal(p) for p in parts[1:]]
    if kind == "mul":
        product = exact.multiply(args[0], args[1])
        print(format(product, "f"), whole(product))
    elif kind == "pct":
        print(whole(exact.divide(exact.multiply(args[0], args[1]), decimal.Decimal(100))))
    elif kind == "round":
        print(whole(args[0]))
    else:
        sys.exit("unknown case: " + line)

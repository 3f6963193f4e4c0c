#!/usr/bin/env python3
"""Writes the two 12-bit linear-light tables of the imaging library (sRGB-style curves with the
exponent 2.2) as a C++ include file. Usage: gen_linear_tables.py OUTPUT"""
import sys


def srgb_to_linear(x):
    return x / 12.92 if x <= 0.04045 else ((x + 0.055) / 1.055) ** 2.2


def linear_to_srgb(x):
    return 12.92 * x if x <= 0.0031308 else 1.055 * x ** (1 / 2.2) - 0.055


def entries(f):
    # Round half away from zero (all values are non-negative).
    return [int(4095 * f(i / 4095) + 0.5) for i in range(4096)]


def emit(out, name, values):
    out.write("const uint16_t %s[4096] = {\n" % name)
    for i in range(0, 4096, 16):
        out.write("    " + ", ".join("%d" % v for v in values[i:i + 16]) + ",\n")
    out.write("};\n")


def main():
    with open(sys.argv[1], "w") as out:
        out.write("// framework/imaging/tools/gen_linear_tables.py framework/imaging/src/linear_tables.inc\n")
        out.write("// Generated: the sRGB-to-linear and linear-to-sRGB tables, 4096 entries of 0..4095.\n")
        emit(out, "lumoraSrgbToLinear", entries(srgb_to_linear))
        emit(out, "lumoraLinearToSrgb", entries(linear_to_srgb))


if __name__ == "__main__":
    main()

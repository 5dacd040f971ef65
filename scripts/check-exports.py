#!/usr/bin/env python3
"""Checks what libkelvora_native.so exports: only names that include/kelvora declares with
KELVORA_EXPORT (the facade, the public interfaces, their free functions) and their type
information, and at least the facade itself. Prints each stray symbol; exit code 1 if any.

    check-exports.py --lib build/src/libkelvora_native.so --include include/kelvora
"""
import argparse
import pathlib
import re
import subprocess
import sys

PREFIXES = ("typeinfo name for ", "typeinfo for ", "vtable for ")


def declared_names(include_dir):
    """Class and function names the public headers mark with KELVORA_EXPORT."""
    names = set()
    for header in pathlib.Path(include_dir).glob("*.h"):
        text = header.read_text()
        names.update(re.findall(r"class KELVORA_EXPORT (\w+)", text))
        names.update(re.findall(r"^KELVORA_EXPORT [^;(]*?(\w+)\(", text, flags=re.M))
    return names


def exported_symbols(lib):
    out = subprocess.run(["nm", "-D", "--defined-only", "-C", lib], check=True, capture_output=True,
                         text=True).stdout
    return [line.split(maxsplit=2)[2] for line in out.splitlines() if len(line.split(maxsplit=2)) == 3]


def owner(symbol):
    """The first name below KelvoraNative:: a symbol belongs to, or None outside the namespace."""
    for prefix in PREFIXES:
        if symbol.startswith(prefix):
            symbol = symbol[len(prefix):]
            break
    match = re.match(r"KelvoraNative::(\w+)", symbol)
    return match.group(1) if match else None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--lib", required=True)
    parser.add_argument("--include", required=True)
    args = parser.parse_args()
    declared = declared_names(args.include)
    symbols = exported_symbols(args.lib)
    stray = [s for s in symbols if owner(s) not in declared]
    for symbol in stray:
        print(f"exported but not declared with KELVORA_EXPORT: {symbol}")
    if not any(s.startswith("KelvoraNative::KelvoraNativeCreator::Init(") for s in symbols):
        print("the facade (KelvoraNativeCreator::Init) is not exported")
        return 1
    print(f"{len(symbols)} exported symbols, {len(declared)} exported names declared")
    return 1 if stray else 0


if __name__ == "__main__":
    sys.exit(main())

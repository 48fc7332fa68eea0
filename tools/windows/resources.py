#!/usr/bin/env python3
"""Checks the resource section of a Windows program of Yearfold's.

Usage: resources.py PROGRAM.exe VERSION

Fails (exit 1, with the reason) unless the program carries an icon group named IDI_ICON1,
version information naming the product Yearfold and VERSION, and a manifest with
per-monitor DPI awareness, long path awareness and Windows 10 among its supported systems.
"""
import struct
import sys

ICON_GROUP, VERSION, MANIFEST = 14, 16, 24


def sections(data):
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    count = struct.unpack_from("<H", data, pe + 6)[0]
    optional = struct.unpack_from("<H", data, pe + 20)[0]
    table = pe + 24 + optional
    for i in range(count):
        name, vsize, va, rawsize, raw = struct.unpack_from("<8sIIII", data, table + 40 * i)
        yield name.rstrip(b"\0"), va, raw, rawsize


def resources(data):
    """Every (type, name, bytes) of the resource tree; names are numbers or strings."""
    for name, va, raw, _ in sections(data):
        if name == b".rsrc":
            break
    else:
        return []

    def entries(offset):
        named, ids = struct.unpack_from("<HH", data, raw + offset + 12)
        for i in range(named + ids):
            key, target = struct.unpack_from("<II", data, raw + offset + 16 + 8 * i)
            if key & 0x80000000:
                at = raw + (key & 0x7FFFFFFF)
                length = struct.unpack_from("<H", data, at)[0]
                key = data[at + 2:at + 2 + 2 * length].decode("utf-16-le")
            yield key, target

    found = []
    for kind, level2 in entries(0):
        for name, level3 in entries(level2 & 0x7FFFFFFF):
            for _, leaf in entries(level3 & 0x7FFFFFFF):
                rva, size = struct.unpack_from("<II", data, raw + leaf)
                found.append((kind, name, data[raw + rva - va:raw + rva - va + size]))
    return found


def main():
    program, version = sys.argv[1], sys.argv[2]
    with open(program, "rb") as f:
        found = resources(f.read())
    problems = []
    if not any(kind == ICON_GROUP and name == "IDI_ICON1" for kind, name, _ in found):
        problems.append("no icon IDI_ICON1")
    info = b"".join(blob for kind, _, blob in found if kind == VERSION).decode("utf-16-le", "replace")
    for text in ("ProductName\0Yearfold", "ProductVersion\0" + version):
        if text not in info.replace("\0\0", "\0"):
            problems.append("no version information " + text.replace("\0", " "))
    manifest = b"".join(blob for kind, _, blob in found if kind == MANIFEST).decode("utf-8", "replace")
    for text in ("PerMonitorV2", "<longPathAware", ">true</longPathAware>",
                 "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"):
        if text not in manifest:
            problems.append("the manifest lacks " + text)
    if problems:
        print(f"{program}: " + "; ".join(problems))
        sys.exit(1)


if __name__ == "__main__":
    main()

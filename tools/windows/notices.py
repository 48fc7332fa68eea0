#!/usr/bin/env python3
"""Writes the third-party notices of the parts of Qt that the Windows zip ships.

Usage: notices.py QTBASE_SOURCE OUTPUT_FILE

Each notice comes from the qt_attribution.json files of Qt's own source: the name, version,
licence and copyright of the code, followed by the text of its licence file.
"""
import json
import os
import sys

# The bundled code that Qt Core, Gui and Widgets and the Windows platform and style plugins
# carry in this build (no network, SQL, image-format plugins or Unix-only parts).
FOLDERS = [
    "src/3rdparty/blake2", "src/3rdparty/double-conversion", "src/3rdparty/easing",
    "src/3rdparty/freetype", "src/3rdparty/harfbuzz-ng", "src/3rdparty/icc",
    "src/3rdparty/libpng", "src/3rdparty/md4", "src/3rdparty/md4c", "src/3rdparty/md5",
    "src/3rdparty/pcre2", "src/3rdparty/rfc6234", "src/3rdparty/sha1", "src/3rdparty/sha3",
    "src/3rdparty/tinycbor", "src/3rdparty/zlib", "src/corelib/kernel", "src/corelib/text",
    "src/corelib/tools", "src/gui/painting", "src/gui/text",
]


def entries(folder):
    path = os.path.join(folder, "qt_attribution.json")
    with open(path, encoding="utf-8") as f:
        data = json.loads(f.read(), strict=False)
    return data if isinstance(data, list) else [data]


def main():
    source, output = sys.argv[1], sys.argv[2]
    parts = []
    for relative in FOLDERS:
        folder = os.path.join(source, relative)
        for entry in entries(folder):
            lines = [entry.get("Name", entry.get("Id", relative))]
            lines.append("=" * len(lines[0]))
            for key in ("Description", "Version", "Homepage", "License", "Copyright"):
                value = entry.get(key)
                if value:
                    if isinstance(value, list):
                        value = "\n    ".join(value)
                    lines.append(f"{key}: {value}")
            lines.append(f"Used in: {relative} of qtbase")
            licence = entry.get("LicenseFile")
            if licence:
                with open(os.path.join(folder, licence), encoding="utf-8",
                          errors="replace") as f:
                    lines.append("")
                    lines.append(f.read().replace("\r\n", "\n").rstrip())
            parts.append("\n".join(lines))
    with open(output, "w", encoding="utf-8", newline="\r\n") as f:
        f.write("Third-party code in the Qt libraries of this folder\n\n")
        f.write("\n\n\n".join(parts))
        f.write("\n")


if __name__ == "__main__":
    main()

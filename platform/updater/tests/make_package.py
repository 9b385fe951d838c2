#!/usr/bin/env python3
"""Writes a tar.gz package for the update client's tests.

Reads a JSON list of entries from standard input, each {"name", "type", "data", "target",
"mode"} with type one of file, dir, symlink, hardlink, fifo, chardev, and writes them in order,
as given (no path cleaning), to the file named by the first argument.
"""
import io
import json
import sys
import tarfile

TYPES = {
    "file": tarfile.REGTYPE,
    "dir": tarfile.DIRTYPE,
    "symlink": tarfile.SYMTYPE,
    "hardlink": tarfile.LNKTYPE,
    "fifo": tarfile.FIFOTYPE,
    "chardev": tarfile.CHRTYPE,
}

def main():
    entries = json.load(sys.stdin)
    with tarfile.open(sys.argv[1], "w:gz", format=tarfile.PAX_FORMAT) as tar:
        for entry in entries:
            info = tarfile.TarInfo(entry["name"])
            info.type = TYPES[entry.get("type", "file")]
            default_mode = 0o755 if info.type == tarfile.DIRTYPE else 0o644
            info.mode = int(entry.get("mode", default_mode))
            info.mtime = 1700000000
            data = None
            if info.type == tarfile.REGTYPE:
                raw = entry.get("data", "").encode()
                size = int(entry.get("size", 0))
                if size:
                    raw = (raw or b"x") * (size // max(len(raw), 1) + 1)
                    raw = raw[:size]
                info.size = len(raw)
                data = io.BytesIO(raw)
            if info.type in (tarfile.SYMTYPE, tarfile.LNKTYPE):
                info.linkname = entry["target"]
            tar.addfile(info, data)

main()

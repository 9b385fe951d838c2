#!/usr/bin/env python3
"""Packs an application bundle as an update package: a gzip-compressed tar archive whose entries
all lie below one top-level folder, Velmora.app/. For the tests of refused packages it can add
one entry that leaves the bundle, and for the full-disk test a large file before the rest.

Usage: make_package.py BUNDLE OUT [--escape dotdot|symlink] [--large-first BYTES]

  dotdot   adds a file Velmora.app/Contents/../../escaped (a ".." path)
  symlink  adds Velmora.app/Contents/escaped, a symbolic link to ../../escaped

--large-first puts Velmora.app/Contents/Resources/large, BYTES zero bytes, before every entry of
the bundle, so that the program comes after it.
"""
import argparse
import io
import os
import tarfile


class ZeroReader:
    """Zero bytes on demand, so that a large entry is never held in memory."""

    def read(self, size=-1):
        return bytes(size if size >= 0 else 0)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("bundle")
    parser.add_argument("out")
    parser.add_argument("--escape", choices=["dotdot", "symlink"])
    parser.add_argument("--large-first", type=int, metavar="BYTES")
    args = parser.parse_args()

    with tarfile.open(args.out, "w:gz", compresslevel=1, format=tarfile.PAX_FORMAT) as tar:
        if args.large_first is not None:
            for folder in ("Velmora.app", "Velmora.app/Contents", "Velmora.app/Contents/Resources"):
                info = tarfile.TarInfo(folder)
                info.type = tarfile.DIRTYPE
                info.mode = 0o755
                tar.addfile(info)
            info = tarfile.TarInfo("Velmora.app/Contents/Resources/large")
            info.size = args.large_first
            info.mode = 0o644
            tar.addfile(info, ZeroReader())
        tar.add(args.bundle, arcname="Velmora.app")
        if args.escape == "dotdot":
            data = b"outside the bundle\n"
            info = tarfile.TarInfo("Velmora.app/Contents/../../escaped")
            info.size = len(data)
            info.mode = 0o644
            tar.addfile(info, io.BytesIO(data))
        elif args.escape == "symlink":
            info = tarfile.TarInfo("Velmora.app/Contents/escaped")
            info.type = tarfile.SYMTYPE
            info.linkname = "../../escaped"
            tar.addfile(info)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Packs an application bundle as an update package: a gzip-compressed tar archive whose entries
all lie below one top-level folder, Velmora.app/. For the tests of refused packages it can add
one entry that leaves the bundle.

Usage: make_package.py BUNDLE OUT [--escape dotdot|symlink]

  dotdot   adds a file Velmora.app/Contents/../../escaped (a ".." path)
  symlink  adds Velmora.app/Contents/escaped, a symbolic link to ../../escaped
"""
import argparse
import io
import os
import tarfile


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("bundle")
    parser.add_argument("out")
    parser.add_argument("--escape", choices=["dotdot", "symlink"])
    args = parser.parse_args()

    with tarfile.open(args.out, "w:gz", compresslevel=1, format=tarfile.PAX_FORMAT) as tar:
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

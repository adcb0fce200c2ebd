#!/usr/bin/env python3
"""Writes the archives the packer tests read. Run from this folder; the outputs are committed."""
import io
import tarfile

# A link item followed by a file written through it: the file would land wherever the link points.
buf = io.BytesIO()
with tarfile.open(fileobj=buf, mode="w", format=tarfile.GNU_FORMAT) as t:
    link = tarfile.TarInfo("link")
    link.type = tarfile.SYMTYPE
    link.linkname = "../outside"
    t.addfile(link)
    data = b"evil\n"
    info = tarfile.TarInfo("link/evil.txt")
    info.size = len(data)
    t.addfile(info, io.BytesIO(data))
open("link-escape.tar", "wb").write(buf.getvalue())

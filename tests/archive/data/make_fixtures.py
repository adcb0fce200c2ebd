#!/usr/bin/env python3
"""Writes the small archives the archive tests read. Run from this folder; the outputs are committed."""
import gzip
import io
import tarfile
import zipfile


def zip_with(name, entries):
    with zipfile.ZipFile(name, "w", zipfile.ZIP_STORED) as z:
        for path, data in entries:
            z.writestr(zipfile.ZipInfo(path, (2020, 1, 2, 3, 4, 6)), data)


# Items that would land outside the destination folder.
zip_with("slip-parent.zip", [("ok.txt", b"fine\n"), ("../evil.txt", b"evil\n")])
zip_with("slip-nested.zip", [("ok.txt", b"fine\n"), ("a/../../evil.txt", b"evil\n")])
zip_with("slip-absolute.zip", [("ok.txt", b"fine\n"), ("/tmp/kestrix-zip-slip-evil.txt", b"evil\n")])
zip_with("slip-backslash.zip", [("ok.txt", b"fine\n"), ("..\\evil.txt", b"evil\n")])

buf = io.BytesIO()
with tarfile.open(fileobj=buf, mode="w") as t:
    for path, data in [("ok.txt", b"fine\n"), ("../../evil.txt", b"evil\n")]:
        info = tarfile.TarInfo(path)
        info.size = len(data)
        t.addfile(info, io.BytesIO(data))
open("slip-parent.tar", "wb").write(buf.getvalue())

# Characters a Windows name cannot hold.
zip_with("odd-names.zip", [("dir/a:b?.txt", b"odd\n")])

# A gzip stream without a stored name.
with open("noname.gz", "wb") as f:
    with gzip.GzipFile(filename="", mode="wb", fileobj=f, mtime=0) as g:
        g.write(b"no name\n")

# Two stored items; the second one's data no longer matches its checksum.
zip_with("damaged.zip", [("good.txt", b"good data\n"), ("bad.txt", b"original data\n")])
data = bytearray(open("damaged.zip", "rb").read())
pos = data.find(b"original data")
data[pos] = ord("O")
open("damaged.zip", "wb").write(bytes(data))

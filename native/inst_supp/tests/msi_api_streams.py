"""Writes the stream files of the wrapper tests' package: stream_<n>.bin of n bytes, byte i = (i * 7 + n) % 256."""
import os
import sys

out = sys.argv[1]
for size in (0, 1, 4096, 5000, 8192):
    with open(os.path.join(out, f"stream_{size}.bin"), "wb") as f:
        f.write(bytes((i * 7 + size) % 256 for i in range(size)))

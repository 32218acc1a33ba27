#!/usr/bin/env python3
"""The outside judge of the MD5 and name-derived GUID tests: python's hashlib and uuid over a file the test
wrote. "md5 FILE" prints the digest of the file's bytes (upper-case hexadecimal); "guid FILE" reads a GUID's
16-byte image followed by a name in UTF-8 and prints the GUID made of the MD5 of the image and the name in
UTF-16LE."""
import hashlib
import sys
import uuid

mode, path = sys.argv[1], sys.argv[2]
with open(path, "rb") as file:
    data = file.read()
if mode == "md5":
    print(hashlib.md5(data).hexdigest().upper())
else:
    name = data[16:].decode("utf-8").encode("utf-16-le")
    print(str(uuid.UUID(bytes_le=hashlib.md5(data[:16] + name).digest())).upper())

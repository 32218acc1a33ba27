#!/usr/bin/env python3
"""Reads the built uninstaller's appended archive as Linux tools do: unzip -l lists it, python3 zipfile gives
the members' bytes; the runtime libraries and both specifications are there byte for byte, the catalogues
(the translated one with the stamp 5046) and "locales" as the build writes them, and resource.xml names the three libraries.

check_archive.py RUSKEL_EXE RESOURCE_XML RU_RESOURCE_XML LIBRARY...
"""
import os
import struct
import subprocess
import sys
import xml.etree.ElementTree as ElementTree
import zipfile


def main():
    program, english, russian = sys.argv[1:4]
    libraries = sys.argv[4:]
    listing = subprocess.run(["unzip", "-l", program], capture_output=True, text=True).stdout
    with zipfile.ZipFile(program) as archive:
        names = sorted(archive.namelist())
        expected = sorted(["resource.xml", "ru/resource.xml", "ruskel.msg", "ru/ruskel.msg", "locales"] +
                          [os.path.basename(path) for path in libraries])
        assert names == expected, names
        for name in names:
            assert name in listing, (name, listing)
        wanted = {"resource.xml": english, "ru/resource.xml": russian}
        wanted.update({os.path.basename(path): path for path in libraries})
        for name, path in wanted.items():
            with open(path, "rb") as f:
                assert archive.read(name) == f.read(), name
        assert archive.read("locales") == b"en,ru", archive.read("locales")
        assert archive.read("ruskel.msg") == b"", "English is built in"
        translated = archive.read("ru/ruskel.msg")
        assert len(translated) > 8
        # The size word, then the message set's stamp, which the built-in English image carries too.
        assert struct.unpack_from("<II", translated) == (len(translated), 5046), struct.unpack_from("<II", translated)
        documents = {name: archive.read(name) for name in ("resource.xml", "ru/resource.xml")}
        strings = {e.get("name"): (e.text or "") for e in ElementTree.fromstring(archive.read("resource.xml"))
                   if e.tag == "string"}
    assert [strings[k] for k in ("msvcr-name", "libcrypto-name", "libssl-name")] == \
        ["zlib1.dll", "libcrypto-3-x64.dll", "libssl-3-x64.dll"], strings
    # The delivered clean-up default: a removal takes the product's settings with it.
    for name in ("resource.xml", "ru/resource.xml"):
        product = [r for r in ElementTree.fromstring(documents[name]).iter("record")
                   if any(f.get("name") == "id" and f.get("value") == "product" for f in r)]
        assert len(product) == 1, name
        values = {f.get("name"): f.get("value") for f in product[0]}
        assert values["settings.deleteAllSettings"] == "1", (name, values)
    print("archive ok:", ", ".join(names))


if __name__ == "__main__":
    main()

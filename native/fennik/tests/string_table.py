"""fennik.dll's string table as python's zipfile and ElementTree read it from the appended archive: the named
strings given on the command line as name=value."""
import sys
import xml.etree.ElementTree as ElementTree
import zipfile

module, expected = sys.argv[1], dict(arg.split("=", 1) for arg in sys.argv[2:])
with zipfile.ZipFile(module) as archive:
    root = ElementTree.fromstring(archive.read("resource.xml"))
strings = {element.get("name"): element.text for element in root.iter("string")}
wrong = {name: strings.get(name) for name, value in expected.items() if strings.get(name) != value}
if wrong:
    sys.exit(f"string table of {module}: {wrong} (has {strings})")
print(f"string table of {module}: ok")

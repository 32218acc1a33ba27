"""The saved-key list that brovin_registry_test leaves in the prefix, read by Python's ElementTree: the packet's
object holds one vector whose items each carry first (the key), second (the value name) and view."""
import os
import sys
import xml.etree.ElementTree as ElementTree

path = os.path.join(os.environ["WINEPREFIX"], "drive_c", "brovin_registry_keys.xml")
with open(path, "rb") as packet:
    root = ElementTree.fromstring(packet.read().decode("utf-8-sig"))
items = root.findall("./SerializedObject/vector/item")
pairs = [(item.findtext("first"), item.findtext("second"), item.findtext("view")) for item in items]
expected = {
    ("Software\\dirlink-brovin-registry", name, "64") for name in ("sz", "ex", "multi", "dw", "qw", "bin", "")
} | {("Software\\dirlink-brovin-registry32", "only32", "default")}
got = {(first, second or "", view) for first, second, view in pairs}
if len(pairs) != len(expected) or got != expected:
    print("unexpected items:", pairs)
    sys.exit(1)
print("items:", len(pairs))

# A WAL-mode SQLite database whose rows are still in its -wal file: made at the first path, its three files
# copied to the second while the connection holds them (closing would fold the log into the main file).
import shutil
import sqlite3
import sys

source, target = sys.argv[1], sys.argv[2]
db = sqlite3.connect(source)
db.execute("PRAGMA journal_mode=WAL")
db.execute("PRAGMA wal_autocheckpoint=0")
db.execute("CREATE TABLE objects(id INTEGER PRIMARY KEY, name TEXT)")
db.executemany("INSERT INTO objects(name) VALUES (?)", [("first",), ("second",), ("third",)])
db.commit()
for suffix in ("", "-wal", "-shm"):
    shutil.copyfile(source + suffix, target + suffix)
print("made")

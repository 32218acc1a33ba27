#!/usr/bin/env python3
"""A log viewer for the gate back end's tests, written from the packet layouts alone.

Usage: gate_viewer.py -- <program> [arguments...]

Listens on 127.0.0.1 with three UDP sockets and hands their ports to the program in the environment:
  GATE_VIEWER_PLAIN    never answers; records the requests and record packets it receives
  GATE_VIEWER_CONFIG   answers a "GpSg" request: first a decoy "LpSg" from another port (to be ignored), then a
                       "CpSg" with two entries and an "LpSg" with one
  GATE_VIEWER_CONTROL  "report" answers with what arrived since the last report, one event a line:
                       request <TAB> role
                       record <TAB> role <TAB> serial <TAB> level <TAB> module <TAB> code <TAB> thread <TAB> total
                              <TAB> source port <TAB> channel <TAB> text
                       error <TAB> role <TAB> what was wrong
Every datagram is checked byte by byte; a fault is an "error" event and fails the run.
"""
import os
import re
import select
import socket
import struct
import subprocess
import sys
import threading

LIMIT = 16384
HEADER = 68
STAMP = re.compile(rb"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d:\d{3} ")

# Channel types and the settings each kind carries after the common ones.
CONSOLE, FILE, DEBUGGER = 2, 4, 1


def dword(value):
    return b"dwrd" + struct.pack("<I", value)


def boolean(value):
    return b"bool" + (b"\x01" if value else b"\x00")


def text(value):
    data = value.encode()
    return b"str " + struct.pack("<I", len(data)) + data


def typed_config(kind, enabled, level, flags=0x1000F4, prefix=""):
    common = dword(kind) + boolean(enabled) + dword(level) + dword(flags) + text(prefix)
    if kind == FILE:
        common += boolean(True) + boolean(False) + dword(0x100000) + text("viewer.log")
    return dword(kind) + common  # the type once more ahead of the tagged form


def entry(name, flags, config):
    return text(name) + dword(flags) + config


def config_packet(last, entries):
    body = struct.pack("<I", len(entries)) + b"".join(entries)
    return (b"LpSg" if last else b"CpSg") + struct.pack("<I", 8 + len(body)) + body


ANSWER = [
    config_packet(False, [entry("", 1, typed_config(CONSOLE, True, 2)),
                          entry("alpha", 0, typed_config(FILE, True, 3))]),
    config_packet(True, [entry("beta", 0, typed_config(DEBUGGER, False, 1))]),
]
DECOY = config_packet(True, [entry("gamma", 0, typed_config(CONSOLE, True, 1))])


class Viewer:
    def __init__(self):
        self.sockets = {}
        for role in ("plain", "config", "control", "decoy"):
            sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            sock.bind(("127.0.0.1", 0))
            self.sockets[role] = sock
        self.events = []
        self.errors = []
        self.stop = threading.Event()

    def port(self, role):
        return self.sockets[role].getsockname()[1]

    def error(self, role, what):
        self.errors.append("error\t%s\t%s" % (role, what))
        self.events.append(self.errors[-1])

    def check_record(self, role, data, source):
        if len(data) < HEADER + 2:
            return self.error(role, "record of %d bytes" % len(data))
        (total, serial, level, module, code, thread, zero_at, name_at) = struct.unpack_from("<IIIIIQII", data, 4)
        if total != len(data) or total > LIMIT:
            return self.error(role, "length field %d, datagram %d" % (total, len(data)))
        if not 1 <= level <= 6 or module > 0xFFFF or code > 0xFFFF:
            return self.error(role, "level %d module %d code %d" % (level, module, code))
        stamp = data[40:HEADER]
        if not STAMP.fullmatch(stamp[:24]) or any(stamp[24:]):
            return self.error(role, "time stamp %r" % stamp)
        if not HEADER <= zero_at < total or data[zero_at] != 0 or 0 in data[HEADER:zero_at]:
            return self.error(role, "text end %d" % zero_at)
        if name_at != zero_at + 1 or data[total - 1] != 0 or 0 in data[name_at:total - 1]:
            return self.error(role, "name at %d" % name_at)
        body = data[HEADER:zero_at].decode("utf-8", "replace")
        name = data[name_at:total - 1].decode("utf-8", "replace")
        if "\t" in name or "\n" in body or "\t" in body:
            return self.error(role, "tab or line end in %r / %r" % (name, body[:40]))
        self.events.append("record\t%s\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%s\t%s" %
                           (role, serial, level, module, code, thread, total, source[1], name, body))

    def receive(self, role):
        sock = self.sockets[role]
        data, source = sock.recvfrom(65536)
        if role == "control":
            self.drain()
            report = "".join(event + "\n" for event in self.events)
            self.events = []
            sock.sendto(report.encode(), source)
            return
        if data[:4] == b"GpSg":
            if len(data) != 8 or struct.unpack_from("<I", data, 4)[0] != 8:
                return self.error(role, "request %r" % data)
            self.events.append("request\t%s" % role)
            if role == "config":
                self.sockets["decoy"].sendto(DECOY, source)
                for packet in ANSWER:
                    sock.sendto(packet, source)
        elif data[:4] == b"NpSg":
            self.check_record(role, data, source)
        else:
            self.error(role, "packet %r" % data[:16])

    def drain(self):
        """Whatever the data sockets hold already, so that a report sees every datagram sent before it."""
        for role in ("plain", "config"):
            while select.select([self.sockets[role]], [], [], 0)[0]:
                self.receive(role)

    def serve(self):
        watched = [self.sockets[role] for role in ("plain", "config", "control")]
        roles = {sock: role for role, sock in self.sockets.items()}
        while not self.stop.is_set():
            for sock in select.select(watched, [], [], 0.1)[0]:
                self.receive(roles[sock])


def main():
    args = sys.argv[1:]
    if args[:1] == ["--"]:
        args = args[1:]
    viewer = Viewer()
    env = dict(os.environ)
    for role in ("plain", "config", "control"):
        env["GATE_VIEWER_" + role.upper()] = str(viewer.port(role))
    server = threading.Thread(target=viewer.serve, daemon=True)
    server.start()
    status = subprocess.call(args, env=env)
    viewer.stop.set()
    server.join()
    for error in viewer.errors:
        print(error, file=sys.stderr)
    if viewer.errors:
        print("gate_viewer: malformed datagrams received", file=sys.stderr)
        return status or 1
    return status


if __name__ == "__main__":
    sys.exit(main())

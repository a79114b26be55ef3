#!/usr/bin/python3
"""The printer's UDP set-IP face, for tests (Python standard library only).

Listens on 0.0.0.0:6000 tied to one interface (SO_BINDTODEVICE) and answers:
  * a search request (type 3, request marker 00 00 F0 AF FF FF in bytes 1-6)
    with a 65-byte reply of type 4;
  * an extended search request (type 11, same marker) with a 321-byte reply of
    type 12 that carries the device id;
  * a 19-byte set packet (any type) naming this printer's MAC address in bytes
    13-18: the new address, mask and gateway are taken and answered with a
    19-byte set reply of type 2.
Replies go to the sender, or in broadcast mode to 255.255.255.255 at the
sender's port (a printer on a foreign subnet has no route back).

Every datagram received and sent is recorded as one JSON line in the record
file: {"dir": "in"|"out", "peer": address, "port": n, "len": n, "hex": bytes}.

Behaviour comes from the mode file (JSON, read again for every datagram, so a
test may change it at any time; a missing or unreadable file means the
defaults):
  "silent": true        answer nothing
  "delay": seconds      answer after a pause
  "broadcast": bool     answer by broadcast (default: the --broadcast flag)
  "short": true         answers cut to half their length
  "marker": "hex"       the reply marker (default 0000F0AFFFFF)
  "chatter": seconds    repeat every answer each 0.1 s for that long (at most 60,
                        and only while the mode file still asks for it)
  "set": "apply" (default) | "other-first" (a set reply for another MAC, then
         the real one) | "other-only" (only a set reply for another MAC,
         nothing taken) | "ignore"

The file named by --ready is written once the socket is bound. SIGTERM ends
the responder.
"""

import argparse
import json
import signal
import socket
import struct
import sys
import threading
import time

PORT = 6000
REQUEST_MARKER = bytes.fromhex("0000F0AFFFFF")
SO_BINDTODEVICE = getattr(socket, "SO_BINDTODEVICE", 25)
MAX_CHATTER = 60.0


class Printer:
    def __init__(self, args):
        self.args = args
        self.name = args.name.encode()
        self.desc = args.desc.encode()
        self.mac = bytes.fromhex(args.mac)
        self.ip = socket.inet_aton(args.ip)
        self.subnet = socket.inet_aton(args.subnet)
        self.gateway = socket.inet_aton(args.gateway)
        self.devid = args.devid.encode()
        self.lock = threading.Lock()
        self.stop = threading.Event()
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
        self.sock.setsockopt(socket.SOL_SOCKET, SO_BINDTODEVICE, args.device.encode())
        self.sock.bind(("0.0.0.0", PORT))
        self.record = open(args.record, "a", buffering=1)

    def mode(self):
        try:
            with open(self.args.mode) as f:
                mode = json.load(f)
            return mode if isinstance(mode, dict) else {}
        except (OSError, ValueError):
            return {}

    def log(self, direction, peer, data):
        line = json.dumps({"dir": direction, "peer": peer[0], "port": peer[1], "len": len(data),
                           "hex": data.hex()})
        with self.lock:
            self.record.write(line + "\n")

    def reply(self, kind, marker):
        fields = struct.pack("!B6s20s20s6s4s4s4s", kind, marker, self.name, self.desc, self.mac,
                             self.ip, self.subnet, self.gateway)
        if kind == 12:
            fields += struct.pack("256s", self.devid)
        return fields

    def set_reply(self, mac):
        return struct.pack("!B4s4s4s6s", 2, self.ip, self.subnet, self.gateway, mac)

    def send(self, answers, peer, mode):
        target = ("255.255.255.255", peer[1]) if mode.get("broadcast", self.args.broadcast) else peer
        if mode.get("short"):
            answers = [a[: len(a) // 2] for a in answers]
        delay = float(mode.get("delay", 0) or 0)
        chatter = min(float(mode.get("chatter", 0) or 0), MAX_CHATTER)

        def run():
            if delay > 0 and self.stop.wait(delay):
                return
            end = time.monotonic() + chatter
            while True:
                for answer in answers:
                    try:
                        self.sock.sendto(answer, target)
                        self.log("out", target, answer)
                    except OSError as error:
                        print("setip_responder: send failed: %s" % error, file=sys.stderr)
                if chatter <= 0 or time.monotonic() >= end or self.stop.wait(0.1):
                    return
                if not self.mode().get("chatter"):
                    return  # the test turned it off

        if delay > 0 or chatter > 0:
            threading.Thread(target=run, daemon=True).start()
        else:
            run()

    def handle(self, data, peer):
        self.log("in", peer, data)
        mode = self.mode()
        if mode.get("silent"):
            return
        marker = bytes.fromhex(mode.get("marker", REQUEST_MARKER.hex()))
        if len(data) == 19:
            if data[13:19] != self.mac:
                return
            how = mode.get("set", "apply")
            other = bytes(b ^ 0xFF for b in self.mac)
            if how == "ignore":
                return
            if how == "other-only":
                self.send([self.set_reply(other)], peer, mode)
                return
            self.ip, self.subnet, self.gateway = data[1:5], data[5:9], data[9:13]
            answers = [self.set_reply(self.mac)]
            if how == "other-first":
                answers.insert(0, self.set_reply(other))
            self.send(answers, peer, mode)
            return
        if len(data) < 7 or data[1:7] != REQUEST_MARKER:
            return
        if data[0] == 3:
            self.send([self.reply(4, marker)], peer, mode)
        elif data[0] == 11:
            self.send([self.reply(12, marker)], peer, mode)

    def serve(self):
        with open(self.args.ready, "w") as f:
            f.write("ready\n")
        while not self.stop.is_set():
            try:
                data, peer = self.sock.recvfrom(2048)
            except OSError:
                break
            self.handle(data, peer)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--device", required=True)
    parser.add_argument("--record", required=True)
    parser.add_argument("--mode", required=True)
    parser.add_argument("--ready", required=True)
    parser.add_argument("--name", default="VLM-Printer")
    parser.add_argument("--desc", default="Velmora printer")
    parser.add_argument("--mac", required=True, help="12 hex digits")
    parser.add_argument("--ip", required=True)
    parser.add_argument("--subnet", default="255.255.255.0")
    parser.add_argument("--gateway", default="0.0.0.0")
    parser.add_argument("--devid", default="MFG:Velmora;MDL:TestJet;")
    parser.add_argument("--broadcast", action="store_true")
    args = parser.parse_args()
    printer = Printer(args)

    def terminate(signum, frame):
        printer.stop.set()
        printer.sock.close()
        sys.exit(0)

    signal.signal(signal.SIGTERM, terminate)
    printer.serve()


if __name__ == "__main__":
    main()

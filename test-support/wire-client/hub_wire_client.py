#!/usr/bin/env python3
"""A hub client written from the wire format alone: RFC 6455 frames over a plain socket and the
protobuf encoding of the hub's messages by hand. Runs scenarios against a hub on 127.0.0.1 and
prints "ok <scenario>" for each that passes; exits non-zero at the first that does not."""

import argparse
import base64
import hashlib
import os
import socket
import struct
import sys
import time

GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
COLLECTOR, RENDER, BROWSER = 0, 1, 2
TIMEOUT = 10.0


# --- protobuf wire format -------------------------------------------------------------------

def varint(value):
    value &= (1 << 64) - 1
    out = bytearray()
    while value >= 0x80:
        out.append((value & 0x7F) | 0x80)
        value >>= 7
    out.append(value)
    return bytes(out)


def field_varint(number, value):
    return varint(number << 3) + varint(value)


def field_bytes(number, payload):
    return varint((number << 3) | 2) + varint(len(payload)) + payload


def read_varint(data, at):
    shift = result = 0
    while True:
        byte = data[at]
        at += 1
        result |= (byte & 0x7F) << shift
        if byte < 0x80:
            return result, at
        shift += 7


def parse(data):
    """Every field as number -> list of values (ints for varints, bytes for length-delimited)."""
    fields, at = {}, 0
    while at < len(data):
        key, at = read_varint(data, at)
        number, wire = key >> 3, key & 7
        if wire == 0:
            value, at = read_varint(data, at)
        elif wire == 2:
            size, at = read_varint(data, at)
            value, at = data[at:at + size], at + size
        elif wire == 1:
            value, at = data[at:at + 8], at + 8
        elif wire == 5:
            value, at = data[at:at + 4], at + 4
        else:
            raise ValueError("wire type %d" % wire)
        fields.setdefault(number, []).append(value)
    return fields


def one(fields, number, default=None):
    values = fields.get(number)
    return values[-1] if values else default


def client_info(kind, device_id):
    return field_varint(1, kind) + field_bytes(2, device_id.encode())


def remote_info(port):
    # ProcessBinaryRouter, with ListeningPortInfo.static_listening_port = port.
    return field_varint(1, 1) + field_bytes(2, field_varint(2, port))


def text_command(text):
    # CommandDataToTarget.to_face_render_request_data (50) -> a_display_message_10_request (10)
    # -> display_message (1).
    return field_bytes(50, field_bytes(10, field_bytes(1, text.encode())))


def online_request():
    # CommandDataToTarget.to_server_request_data (30) -> s_online_10_request (10), empty.
    return field_bytes(30, field_bytes(10, b""))


def packet(sender, port, context, command, to_client=None, to_type=None, to_hub=False):
    body = field_bytes(1, sender) + field_bytes(2, remote_info(port)) + field_bytes(3, context.encode())
    if to_client is not None:
        body += field_bytes(5, to_client)
    if to_type is not None:
        body += field_varint(6, to_type)
    if to_hub:
        body += field_bytes(7, remote_info(port))
    return body + field_bytes(10, command)


class Packet:
    def __init__(self, data):
        fields = parse(data)
        self.sender = parse(one(fields, 1, b""))
        self.context = one(fields, 3, b"").decode()
        self.target = parse(one(fields, 5, b"")) if 5 in fields else None
        self.command = parse(one(fields, 10, b""))

    def text(self):
        face = parse(one(self.command, 50, b""))
        return one(parse(one(face, 10, b"")), 1, b"").decode()

    def online(self):
        response = parse(one(parse(one(self.command, 31, b"")), 10, b""))
        return sorted((one(info, 1, 0), one(info, 2, b"").decode()) for info in map(parse, response.get(10, [])))


def identity_of(fields):
    return one(fields, 1, 0), one(fields, 2, b"").decode()


# --- RFC 6455 client ------------------------------------------------------------------------

class Closed(Exception):
    pass


class Client:
    def __init__(self, port, kind, device_id, target=None, headers=()):
        self.port, self.kind, self.device_id = port, kind, device_id
        self.info = client_info(kind, device_id)
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT)
        self.frame_sizes = []
        key = base64.b64encode(os.urandom(16))
        path = target if target is not None else "/" + self.info.hex().upper()
        lines = ["GET %s HTTP/1.1" % path, "Host: 127.0.0.1:%d" % port, "Upgrade: websocket", "Connection: Upgrade",
                 "Sec-WebSocket-Key: %s" % key.decode(), "Sec-WebSocket-Version: 13"] + list(headers)
        self.sock.sendall(("\r\n".join(lines) + "\r\n\r\n").encode())
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise Closed("closed during the handshake")
            head += chunk
        head, self.pending = head.split(b"\r\n\r\n", 1)
        status = head.split(b"\r\n")[0]
        self.status = int(status.split()[1])
        if self.status != 101:
            return
        accept = base64.b64encode(hashlib.sha1(key + GUID).digest())
        assert b"sec-websocket-accept: " + accept.lower() in head.lower(), "bad Sec-WebSocket-Accept"

    def _recv_exact(self, size):
        while len(self.pending) < size:
            chunk = self.sock.recv(1 << 20)
            if not chunk:
                raise Closed("connection closed by the hub")
            self.pending += chunk
        data, self.pending = self.pending[:size], self.pending[size:]
        return data

    def send_frame(self, opcode, payload, fin=True, masked=True):
        """A client frame; clients must mask theirs (masked=False breaks that rule on purpose)."""
        head = bytes([(0x80 if fin else 0) | opcode])
        size = len(payload)
        flag = 0x80 if masked else 0
        if size < 126:
            head += bytes([flag | size])
        elif size < 1 << 16:
            head += bytes([flag | 126]) + struct.pack("!H", size)
        else:
            head += bytes([flag | 127]) + struct.pack("!Q", size)
        if not masked:
            self.sock.sendall(head + payload)
            return
        mask = os.urandom(4)
        self.sock.sendall(head + mask + mask_fast(payload, mask))

    def read_frame(self):
        first, second = self._recv_exact(2)
        assert second & 0x80 == 0, "the hub masked a frame"
        size = second & 0x7F
        if size == 126:
            size = struct.unpack("!H", self._recv_exact(2))[0]
        elif size == 127:
            size = struct.unpack("!Q", self._recv_exact(8))[0]
        return first & 0x80 != 0, first & 0x0F, self._recv_exact(size)

    def read_message(self):
        """The next data message (opcode, payload); control frames are answered or noted."""
        parts, opcode = [], None
        while True:
            fin, code, payload = self.read_frame()
            if code == 0x9:
                self.send_frame(0xA, payload)
                continue
            if code == 0xA:
                self.pongs = getattr(self, "pongs", 0) + 1
                continue
            if code == 0x8:
                raise Closed("close frame")
            if code != 0x0:
                opcode, parts, self.frame_sizes = code, [], []
            self.frame_sizes.append(len(payload))
            parts.append(payload)
            if fin:
                return opcode, b"".join(parts)

    def send(self, data):
        self.send_frame(0x2, data)

    def receive(self):
        opcode, payload = self.read_message()
        assert opcode == 0x2, "not a binary message"
        return Packet(payload)

    def expect_nothing(self, seconds=0.3):
        self.sock.settimeout(seconds)
        try:
            self.read_message()
        except socket.timeout:
            return
        finally:
            self.sock.settimeout(TIMEOUT)
        raise AssertionError("a message arrived")

    def ended(self):
        """Whether the hub ends the connection (close frame or TCP end) within the time limit."""
        try:
            while True:
                self.read_message()
        except (Closed, ConnectionResetError):
            return True
        except socket.timeout:
            return False

    def close(self):
        self.send_frame(0x8, struct.pack("!H", 1000))
        try:
            while True:
                self.read_frame()
        except (Closed, ConnectionResetError):
            pass
        self.sock.close()


def mask_fast(payload, mask):
    repeated = (mask * (len(payload) // 4 + 1))[:len(payload)]
    return (int.from_bytes(payload, "little") ^ int.from_bytes(repeated, "little")).to_bytes(len(payload), "little")


def raw_status(port, request):
    sock = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT)
    sock.sendall(request.encode())
    answer = b""
    while b"\r\n" not in answer:
        chunk = sock.recv(4096)
        if not chunk:
            break
        answer += chunk
    sock.close()
    return int(answer.split()[1]) if answer else 0


# --- scenarios ------------------------------------------------------------------------------

class Scenarios:
    def __init__(self, port, collector_token):
        self.port = port
        self.collector_token = collector_token
        self.serial = 0

    def new_id(self, stem):
        self.serial += 1
        return "wire-%s-%d-%d" % (stem, os.getpid(), self.serial)

    def join(self, kind, stem):
        # The collector's type is reserved to the holder of the hub's launch token.
        headers = ["Nimbo-Collector-Token: %s" % self.collector_token] if kind == COLLECTOR else []
        client = Client(self.port, kind, self.new_id(stem), headers=headers)
        assert client.status == 101, "handshake status %d" % client.status
        return client

    def impostor_collector_refused(self):
        for headers in ([], ["Nimbo-Collector-Token: not-the-token"]):
            client = Client(self.port, COLLECTOR, self.new_id("impostor"), headers=headers)
            assert client.status == 403, "handshake status %d" % client.status

    def online(self, client, context):
        client.send(packet(client.info, self.port, context, online_request(), to_hub=True))
        answer = client.receive()
        assert answer.context == context, answer.context
        assert identity_of(answer.sender) == (client.kind, client.device_id)
        assert identity_of(answer.target) == (client.kind, client.device_id)
        return answer.online()

    def settle(self, asker, present=(), absent=()):
        """Asks the hub until the online list shows `present` and not `absent`: a handshake's
        answer comes before the hub has put the client online, a close before it has taken it off."""
        for attempt in range(100):
            listed = set(self.online(asker, "settle-%d" % attempt))
            if set(present) <= listed and not set(absent) & listed:
                return
            time.sleep(0.05)
        raise AssertionError("online list did not settle: %r" % sorted(listed))

    def refused_handshakes(self):
        path = "/" + client_info(RENDER, self.new_id("raw")).hex().upper()
        upgrade = ("GET {} HTTP/1.1\r\nHost: {}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                   "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n{}\r\n")
        host = "127.0.0.1:%d" % self.port
        for target, host_header, extra, status in [
            ("/zz", host, "", 400),
            ("/", host, "", 400),
            ("/" + client_info(7, "x").hex(), host, "", 400),
            (path, "evil.example:%d" % self.port, "", 403),
            (path, host, "Origin: https://evil.example\r\n", 403),
        ]:
            got = raw_status(self.port, upgrade.format(target, host_header, extra))
            assert got == status, "%s: %d, not %d" % (target, got, status)

    def join_and_list(self):
        client = self.join(RENDER, "list")
        self.settle(client, present=[(RENDER, client.device_id)])
        client.close()

    def route_once(self):
        sender, receiver = self.join(RENDER, "from"), self.join(COLLECTOR, "to")
        sender.send(packet(sender.info, self.port, "once-1", text_command("hello wire"), to_client=receiver.info))
        got = receiver.receive()
        assert (got.context, got.text()) == ("once-1", "hello wire")
        assert identity_of(got.sender) == (RENDER, sender.device_id)
        assert identity_of(got.target) == (COLLECTOR, receiver.device_id)
        sender.expect_nothing()

    def fan_out(self):
        sender, first, second = self.join(BROWSER, "fan-s"), self.join(BROWSER, "fan-a"), self.join(BROWSER, "fan-b")
        self.settle(sender, present=[(BROWSER, c.device_id) for c in (sender, first, second)])
        sender.send(packet(sender.info, self.port, "fan-1", text_command("all shells"), to_type=BROWSER))
        reached = set()
        for client in (sender, first, second):
            got = client.receive()
            assert (got.context, got.text()) == ("fan-1", "all shells")
            assert identity_of(got.sender) == (BROWSER, sender.device_id)
            reached.add(identity_of(got.target))
        assert reached == {(BROWSER, c.device_id) for c in (sender, first, second)}, reached

    def store_and_forward(self):
        sender = self.join(RENDER, "saf-s")
        later = client_info(COLLECTOR, self.new_id("saf-later"))
        for index in range(3):
            sender.send(packet(sender.info, self.port, "saf-%d" % index, text_command("queued"), to_client=later))
        assert (COLLECTOR, parse(later)[2][0].decode()) not in self.online(sender, "saf-sync")
        receiver = Client(self.port, COLLECTOR, parse(later)[2][0].decode(),
                          headers=["Nimbo-Collector-Token: %s" % self.collector_token])
        assert [receiver.receive().context for _ in range(3)] == ["saf-0", "saf-1", "saf-2"]

    def disconnect_and_reconnect(self):
        sender, away = self.join(RENDER, "rc-s"), self.join(RENDER, "rc")
        away.close()
        self.settle(sender, absent=[(RENDER, away.device_id)])
        sender.send(packet(sender.info, self.port, "rc-1", text_command("while away"), to_client=away.info))
        again = Client(self.port, RENDER, away.device_id)
        assert again.receive().context == "rc-1"
        self.settle(sender, present=[(RENDER, away.device_id)])

    def ping_pong(self):
        client = self.join(RENDER, "ping")
        client.send_frame(0x9, b"are you there")
        self.settle(client, present=[(RENDER, client.device_id)])
        assert getattr(client, "pongs", 0) == 1

    def large_message_in_frames(self):
        sender, receiver = self.join(RENDER, "big-s"), self.join(RENDER, "big")
        text = "w" * (3 << 20)
        # Sent in several frames too.
        data = packet(sender.info, self.port, "big-1", text_command(text), to_client=receiver.info)
        cut = len(data) // 3
        sender.send_frame(0x2, data[:cut], fin=False)
        sender.send_frame(0x0, data[cut:2 * cut], fin=False)
        sender.send_frame(0x0, data[2 * cut:], fin=True)
        got = receiver.receive()
        assert got.text() == text
        assert len(receiver.frame_sizes) > 1 and max(receiver.frame_sizes) <= 16 << 20, receiver.frame_sizes

    def text_ends_the_connection(self):
        client = self.join(RENDER, "text")
        client.send_frame(0x1, b"hello")
        assert client.ended()

    def unmasked_frame_ends_the_connection(self):
        client = self.join(RENDER, "unmasked")
        client.send_frame(0x2, packet(client.info, self.port, "u", online_request(), to_hub=True), masked=False)
        assert client.ended()

    def spoofed_sender_ends_the_connection(self):
        client, victim = self.join(RENDER, "spoof"), self.join(COLLECTOR, "victim")
        forged = client_info(COLLECTOR, victim.device_id)
        client.send(packet(forged, self.port, "spoof-1", text_command("forged"), to_client=victim.info))
        assert client.ended()
        victim.expect_nothing()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--scenario", action="append")
    arguments = parser.parse_args()
    scenarios = Scenarios(arguments.port, os.environ.get("NIMBO_WIRE_COLLECTOR_TOKEN", ""))
    names = arguments.scenario or [name for name in vars(Scenarios) if not name.startswith("_")
                                   and name not in ("new_id", "join", "online", "settle")]
    for name in names:
        try:
            getattr(scenarios, name)()
        except Exception as failure:  # noqa: BLE001 - every failure is reported the same way
            print("FAILED %s: %r" % (name, failure))
            return 1
        print("ok %s" % name, flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Loopback peer for the network tests: a program in another language that
speaks the library's framing (a 32-bit little-endian length, then that many
bytes). Each connection's first message names what the peer does on it."""
import argparse
import os
import socket
import struct
import sys
import threading
import time


def frame(payload):
    return struct.pack("<I", len(payload)) + payload


def recv_exact(sock, n):
    chunks = bytearray()
    while len(chunks) < n:
        piece = sock.recv(min(n - len(chunks), 1 << 20))
        if not piece:
            raise EOFError(f"stream ended after {len(chunks)} of {n} bytes")
        chunks += piece
    return bytes(chunks)


def recv_frame(sock):
    (length,) = struct.unpack("<I", recv_exact(sock, 4))
    return recv_exact(sock, length)


def pattern(n, seed):
    return bytes((i * 7 + seed) & 0xFF for i in range(n))


def echo(sock):
    try:
        while True:
            sock.sendall(frame(recv_frame(sock)))
    except (EOFError, ConnectionError):
        pass


def slow_echo(sock):
    # Reads nothing for a second, so that the library's sends fill the socket.
    time.sleep(1.0)
    echo(sock)


def split(sock):
    message = frame(b"split length header")
    sock.sendall(message[:2])
    time.sleep(0.5)
    sock.sendall(message[2:])
    echo(sock)


def two(sock):
    sock.sendall(frame(b"first of two") + frame(b"second of two"))
    echo(sock)


def wrap(sock):
    sock.sendall(frame(pattern(600, 1)))
    recv_frame(sock)  # the library read the first one
    sock.sendall(frame(pattern(1200, 2)))
    echo(sock)


def first_read(sock):
    # The sizes of the reads until one whole message is in, then the
    # message back with the size of the first read.
    data = bytearray()
    sizes = []
    while len(data) < 4 or len(data) < 4 + struct.unpack("<I", bytes(data[:4]))[0]:
        piece = sock.recv(65536)
        if not piece:
            return
        sizes.append(len(piece))
        data += piece
    sock.sendall(frame(f"first read {sizes[0]}".encode()) + frame(bytes(data[4:])))
    echo(sock)


def close_mid(sock):
    sock.sendall(frame(b"whole") + frame(b"cut short")[:7])
    time.sleep(0.2)
    sock.close()


def swarm_client(port, client, count, failures):
    try:
        conn = socket.create_connection(("127.0.0.1", port))
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        sent = [f"{client}:{i}:".encode() + pattern((client * 31 + i) % 300, i) for i in range(count)]
        writer = threading.Thread(target=lambda: conn.sendall(b"".join(frame(m) for m in sent)))
        writer.start()
        for i, expected in enumerate(sent):
            got = recv_frame(conn)
            if got != expected:
                failures.append(f"client {client} message {i}: got {got[:20]!r}")
                break
        writer.join()
        conn.close()
    except Exception as error:  # noqa: BLE001 - any failure is reported to the test
        failures.append(f"client {client}: {error!r}")


def swarm(sock, port, clients, count):
    failures = []
    threads = [threading.Thread(target=swarm_client, args=(port, c, count, failures)) for c in range(clients)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    sock.sendall(frame(b"ok" if not failures else ("fail " + "; ".join(failures[:5])).encode()))
    echo(sock)


def hostile(sock, port):
    bad = socket.create_connection(("127.0.0.1", port))
    bad.sendall(struct.pack("<I", 0x7FFFFFF0) + b"never this much")
    good = socket.create_connection(("127.0.0.1", port))
    report = "ok"
    for i in range(10):
        message = pattern(100 + i, i)
        good.sendall(frame(message))
        if recv_frame(good) != message:
            report = f"fail: echo {i} differs"
    bad.settimeout(20)
    try:
        if bad.recv(1) != b"":
            report = "fail: the hostile connection was answered"
    except ConnectionResetError:
        pass
    except socket.timeout:
        report = "fail: the hostile connection stayed open"
    sock.sendall(frame(report.encode()))
    echo(sock)
    good.close()
    bad.close()


def idle(sock, port):
    quiet = socket.create_connection(("127.0.0.1", port))
    sock.sendall(frame(b"connected"))
    echo(sock)
    quiet.close()


def flood(sock, count, size):
    # Message i is its number, then the pattern of seed i; pattern(n, seed)
    # is base[j:j + n] for the j with 7 * j = seed (mod 256), and 7 * 183 = 1.
    base = pattern(size + 256, 0)
    for i in range(count):
        j = (i * 183) % 256
        sock.sendall(frame(struct.pack("<I", i) + base[j + 4:j + size]))


def serve(sock):
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    try:
        words = recv_frame(sock).decode().split()
        name, args = words[0], [int(w) for w in words[1:]]
        {"echo": echo, "slow-echo": slow_echo, "split": split, "two": two, "wrap": wrap, "first-read": first_read,
         "close-mid": close_mid, "swarm": swarm, "hostile": hostile, "idle": idle, "flood": flood}[name](sock, *args)
    except (EOFError, ConnectionError):
        pass
    finally:
        sock.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port-file", required=True)
    args = parser.parse_args()
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(128)
    with open(args.port_file + ".tmp", "w") as f:
        f.write(str(server.getsockname()[1]))
    os.replace(args.port_file + ".tmp", args.port_file)
    while True:
        conn, _ = server.accept()
        threading.Thread(target=serve, args=(conn,), daemon=True).start()


if __name__ == "__main__":
    sys.exit(main())

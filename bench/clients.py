#!/usr/bin/env python3
"""Many-connection clients for the memory and soak runs.

  clients.py idle    --port P --count N [--path /healthz] [--hold S]
      Opens N connections in batches of 500, sends one keep-alive GET on each, reads
      the answer and keeps the connection open and idle. Prints "idle N" once all are idle, then holds them
      for S seconds and prints "closed K": how many the server closed meanwhile.

  clients.py slow    --port P --count N [--wait S]
      Opens N connections that send the start of a request head and never finish it.
      Prints "closed K of N median_s max_s": how many the server closed within S
      seconds and when.

  clients.py vanish  --port P --count N [--path /bytes/1073741824] [--read BYTES]
      Starts N downloads, reads BYTES of each, then resets the connections.
      Prints "vanished N".
"""
import argparse
import selectors
import socket
import struct
import time


def connect_all(port, count, batch=500):
    socks = []
    for start in range(0, count, batch):
        pending = []
        for _ in range(min(batch, count - start)):
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            s.setblocking(False)
            s.connect_ex(("127.0.0.1", port))
            pending.append(s)
        sel = selectors.DefaultSelector()
        for s in pending:
            sel.register(s, selectors.EVENT_WRITE)
        left = len(pending)
        deadline = time.time() + 30
        while left and time.time() < deadline:
            for key, _ in sel.select(timeout=1):
                sel.unregister(key.fileobj)
                left -= 1
        sel.close()
        for s in pending:
            err = s.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR)
            if err:
                raise SystemExit(f"clients.py: connect failed: {err}")
        socks.extend(pending)
    return socks


def head_complete(buf):
    """Length of a complete answer in buf (head plus Content-Length body), or None."""
    end = buf.find(b"\r\n\r\n")
    if end < 0:
        return None
    length = 0
    for line in buf[:end].split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip())
    total = end + 4 + length
    return total if len(buf) >= total else None


def answer_all(socks, req):
    """Sends req on every socket and reads each answer whole."""
    sel = selectors.DefaultSelector()
    bufs = {}
    for s in socks:
        s.send(req)
        bufs[s.fileno()] = b""
        sel.register(s, selectors.EVENT_READ)
    waiting = len(socks)
    deadline = time.time() + 60
    while waiting and time.time() < deadline:
        for key, _ in sel.select(timeout=1):
            s = key.fileobj
            data = s.recv(65536)
            if not data:
                raise SystemExit("clients.py: the server closed a connection before answering")
            bufs[s.fileno()] += data
            if head_complete(bufs[s.fileno()]) is not None:
                sel.unregister(s)
                waiting -= 1
    sel.close()
    if waiting:
        raise SystemExit(f"clients.py: {waiting} connections got no answer")


def cmd_idle(a):
    # Connections arrive in batches, each batch answered before the next comes, as
    # idle keep-alive connections pile up on a real server.
    req = f"GET {a.path} HTTP/1.1\r\nHost: 127.0.0.1:{a.port}\r\n\r\n".encode()
    socks = []
    batch = 500
    for start in range(0, a.count, batch):
        more = connect_all(a.port, min(batch, a.count - start))
        answer_all(more, req)
        socks.extend(more)
    print(f"idle {len(socks)}", flush=True)
    sel = selectors.DefaultSelector()
    for s in socks:
        sel.register(s, selectors.EVENT_READ)
    closed = 0
    until = time.time() + a.hold
    while time.time() < until:
        for key, _ in sel.select(timeout=0.5):
            try:
                data = key.fileobj.recv(4096)
            except ConnectionError:
                data = b""
            if not data:
                closed += 1
                sel.unregister(key.fileobj)
    print(f"closed {closed}", flush=True)


def cmd_slow(a):
    socks = connect_all(a.port, a.count)
    start = time.time()
    part = f"GET /healthz HTTP/1.1\r\nHost: 127.0.0.1:{a.port}\r\nX-Slow: ".encode()
    sel = selectors.DefaultSelector()
    for s in socks:
        s.send(part)
        sel.register(s, selectors.EVENT_READ)
    times = []
    left = len(socks)
    while left and time.time() - start < a.wait:
        for key, _ in sel.select(timeout=0.2):
            try:
                data = key.fileobj.recv(4096)
            except ConnectionError:
                data = b""
            if not data:
                times.append(time.time() - start)
                sel.unregister(key.fileobj)
                left -= 1
    times.sort()
    med = times[len(times) // 2] if times else 0
    mx = times[-1] if times else 0
    print(f"closed {len(times)} of {len(socks)} {med:.2f} {mx:.2f}", flush=True)


def cmd_vanish(a):
    socks = connect_all(a.port, a.count)
    req = f"GET {a.path} HTTP/1.1\r\nHost: 127.0.0.1:{a.port}\r\n\r\n".encode()
    sel = selectors.DefaultSelector()
    got = {}
    for s in socks:
        s.send(req)
        got[s.fileno()] = 0
        sel.register(s, selectors.EVENT_READ)
    left = len(socks)
    deadline = time.time() + 30
    while left and time.time() < deadline:
        for key, _ in sel.select(timeout=1):
            s = key.fileobj
            data = s.recv(65536)
            got[s.fileno()] += len(data)
            if not data or got[s.fileno()] >= a.read:
                sel.unregister(s)
                left -= 1
    for s in socks:
        # A reset, as a client that vanishes leaves it.
        s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        s.close()
    print(f"vanished {len(socks)}", flush=True)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("mode", choices=["idle", "slow", "vanish"])
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--count", type=int, default=1000)
    p.add_argument("--path", default=None)
    p.add_argument("--hold", type=float, default=3600)
    p.add_argument("--wait", type=float, default=15)
    p.add_argument("--read", type=int, default=1 << 20)
    a = p.parse_args()
    if a.mode == "idle":
        a.path = a.path or "/healthz"
        cmd_idle(a)
    elif a.mode == "slow":
        cmd_slow(a)
    else:
        a.path = a.path or "/bytes/1073741824"
        cmd_vanish(a)


if __name__ == "__main__":
    main()

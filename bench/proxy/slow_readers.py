#!/usr/bin/env python3
"""Slow readers for bench/proxy/slow.sh, on loopback only.

  slow_readers.py --port P --count N [--path /bytes/1048576] [--rate BYTES_PER_S]
                  [--slow SECONDS] [--rcvbuf BYTES] [--mss BYTES]

Opens N connections (in batches of 500), sends one GET on each, then reads every answer
at RATE bytes a second for SLOW seconds (a small receive buffer and an internet-sized
segment, so the kernels do not take the answer in for the client), then reads the rest
at full speed. Prints "reading"
once every request is sent, "fast" when the slow phase ends, and at the end
"done N complete K bytes B seconds S": how many answers came whole (head plus the
Content-Length body). Every wait is bounded: the run gives up after SLOW + 120 seconds.
"""
import argparse
import selectors
import socket
import time


def connect_all(port, count, rcvbuf, mss, batch=500):
    socks = []
    for start in range(0, count, batch):
        pending = []
        for _ in range(min(batch, count - start)):
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
            # An internet-sized segment (the peer takes the MSS the SYN offers): on
            # loopback's 64 KiB segments the proxy's send buffer would grow to take in
            # the whole answer for the client, which a real client's link never allows.
            s.setsockopt(socket.IPPROTO_TCP, socket.TCP_MAXSEG, mss)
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
                raise SystemExit(f"slow_readers.py: connect failed: {err}")
        socks.extend(pending)
    return socks


class Reader:
    def __init__(self, sock):
        self.sock = sock
        self.head = b""
        self.body = 0
        self.want = None  # body length once the head is read
        self.closed = False

    def feed(self, data):
        if self.want is None:
            self.head += data
            end = self.head.find(b"\r\n\r\n")
            if end < 0:
                return
            self.want = 0
            for line in self.head[:end].split(b"\r\n")[1:]:
                name, _, value = line.partition(b":")
                if name.strip().lower() == b"content-length":
                    self.want = int(value.strip())
            self.body = len(self.head) - end - 4
            self.head = self.head[:end]
        else:
            self.body += len(data)

    def done(self):
        return self.closed or (self.want is not None and self.body >= self.want)

    def complete(self):
        return self.want is not None and self.body == self.want

    def read(self, n):
        try:
            data = self.sock.recv(n)
        except BlockingIOError:
            return 0
        except ConnectionError:
            data = b""
        if not data:
            self.closed = True
            return 0
        self.feed(data)
        return len(data)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--count", type=int, default=1000)
    p.add_argument("--path", default="/bytes/1048576")
    p.add_argument("--rate", type=int, default=4096)
    p.add_argument("--slow", type=float, default=20)
    p.add_argument("--rcvbuf", type=int, default=8192)
    p.add_argument("--mss", type=int, default=1448)
    a = p.parse_args()

    start = time.time()
    socks = connect_all(a.port, a.count, a.rcvbuf, a.mss)
    req = f"GET {a.path} HTTP/1.1\r\nHost: 127.0.0.1:{a.port}\r\n\r\n".encode()
    readers = [Reader(s) for s in socks]
    for r in readers:
        r.sock.send(req)
    print("reading", flush=True)

    # The slow phase: every tenth of a second each reader takes a tenth of its rate.
    tick = 0.1
    per_tick = max(1, int(a.rate * tick))
    until = time.time() + a.slow
    total = 0
    while time.time() < until:
        t0 = time.time()
        for r in readers:
            if not r.done():
                total += r.read(per_tick)
        time.sleep(max(0.0, tick - (time.time() - t0)))
    print("fast", flush=True)

    # The rest at full speed.
    sel = selectors.DefaultSelector()
    for r in readers:
        if not r.done():
            sel.register(r.sock, selectors.EVENT_READ, r)
    left = len(sel.get_map())
    deadline = time.time() + 120
    while left and time.time() < deadline:
        for key, _ in sel.select(timeout=1):
            r = key.data
            while True:
                n = r.read(262144)
                total += n
                if n == 0 or r.done():
                    break
            if r.done():
                sel.unregister(r.sock)
                left -= 1
    sel.close()
    complete = sum(1 for r in readers if r.complete())
    for r in readers:
        r.sock.close()
    print(f"done {len(readers)} complete {complete} bytes {total} seconds {time.time() - start:.1f}",
          flush=True)


if __name__ == "__main__":
    main()

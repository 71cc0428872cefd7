#!/usr/bin/env python3
"""Where the map page's time goes while a list is located, seen by the page itself.

Runs list_locate_bench (with --hold) with Qt WebEngine's remote-debugging port open, and while the
list runs asks the list window's page over the port (the Chrome DevTools Protocol) for its own
metrics (Performance.getMetrics: time in tasks, scripts, style, layout; counts of layouts and
nodes) and its script profile (Profiler), then prints what the list cost the page and the script
functions that took the most of it.

    xvfb-run -a bench/list/page_profile.py build/ci/bench/list/list_locate_bench --real --single 0

Needs nothing beyond Python's standard library (a WebSocket client of its own).
"""
import base64
import json
import os
import socket
import struct
import subprocess
import sys
import time
import urllib.request

PORT = int(os.environ.get("PAGE_PROFILE_PORT", "9230"))


class DevTools:
    """One WebSocket connection to a page's DevTools endpoint."""

    def __init__(self, url):
        host_port, path = url[len("ws://"):].split("/", 1)
        host, port = host_port.split(":")
        self.sock = socket.create_connection((host, int(port)))
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall(
            f"GET /{path} HTTP/1.1\r\nHost: {host_port}\r\nUpgrade: websocket\r\n"
            f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\n"
            f"Sec-WebSocket-Version: 13\r\n\r\n".encode())
        head = b""
        while b"\r\n\r\n" not in head:
            head += self.sock.recv(1)
        if b" 101 " not in head.split(b"\r\n")[0]:
            raise RuntimeError("no WebSocket: " + head.decode(errors="replace"))
        self.next_id = 0

    def _recv_exact(self, n):
        data = b""
        while len(data) < n:
            chunk = self.sock.recv(n - len(data))
            if not chunk:
                raise RuntimeError("connection closed")
            data += chunk
        return data

    def _send(self, text):
        payload = text.encode()
        mask = os.urandom(4)
        head = bytes([0x81])
        if len(payload) < 126:
            head += bytes([0x80 | len(payload)])
        elif len(payload) < 65536:
            head += bytes([0x80 | 126]) + struct.pack(">H", len(payload))
        else:
            head += bytes([0x80 | 127]) + struct.pack(">Q", len(payload))
        masked = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
        self.sock.sendall(head + mask + masked)

    def _recv_message(self):
        message = b""
        while True:
            first, second = self._recv_exact(2)
            length = second & 0x7F
            if length == 126:
                length = struct.unpack(">H", self._recv_exact(2))[0]
            elif length == 127:
                length = struct.unpack(">Q", self._recv_exact(8))[0]
            message += self._recv_exact(length)
            if first & 0x80:
                return message.decode()

    def call(self, method, **params):
        self.next_id += 1
        self._send(json.dumps({"id": self.next_id, "method": method, "params": params}))
        while True:
            reply = json.loads(self._recv_message())
            if reply.get("id") == self.next_id:
                if "error" in reply:
                    raise RuntimeError(f"{method}: {reply['error']}")
                return reply.get("result", {})


def page_target():
    with urllib.request.urlopen(f"http://127.0.0.1:{PORT}/json") as reply:
        targets = json.load(reply)
    pages = [t for t in targets if t.get("type") == "page"]
    return pages[-1]["webSocketDebuggerUrl"]


def metrics(tools):
    return {m["name"]: m["value"] for m in tools.call("Performance.getMetrics")["metrics"]}


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    env = dict(os.environ, QTWEBENGINE_REMOTE_DEBUGGING=str(PORT))
    bench = subprocess.Popen(sys.argv[1:] + ["--hold"], env=env, stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, text=True, bufsize=1)
    tools = None
    before = None
    for line in bench.stdout:
        sys.stdout.write(line)
        if line.startswith("holding before the list"):
            tools = DevTools(page_target())
            tools.call("Performance.enable")
            tools.call("Profiler.enable")
            tools.call("Profiler.setSamplingInterval", interval=500)
            before = metrics(tools)
            tools.call("Profiler.start")
            started = time.monotonic()
            bench.stdin.write("\n")
            bench.stdin.flush()
        elif line.startswith("holding after the list") and tools:
            wall = time.monotonic() - started
            profile = tools.call("Profiler.stop")["profile"]
            after = metrics(tools)
            report(before, after, profile, wall)
            bench.stdin.write("\n")
            bench.stdin.flush()
    return bench.wait()


def report(before, after, profile, wall):
    print(f"the page while the list ran ({wall:.2f} s on the clock):")
    for name in ("TaskDuration", "ScriptDuration", "RecalcStyleDuration", "LayoutDuration"):
        print(f"  {name:20} {after[name] - before[name]:8.3f} s")
    for name in ("LayoutCount", "RecalcStyleCount", "Nodes", "JSHeapUsedSize"):
        delta = after[name] - before[name]
        print(f"  {name:20} {after[name]:12.0f} ({delta:+.0f})")
    # Self time per function from the samples.
    nodes = {node["id"]: node for node in profile["nodes"]}
    self_us = {}
    deltas = profile.get("timeDeltas", [])
    for sample, delta in zip(profile.get("samples", []), deltas[1:] + [0]):
        self_us[sample] = self_us.get(sample, 0) + delta
    by_function = {}
    for node_id, us in self_us.items():
        frame = nodes[node_id]["callFrame"]
        name = frame["functionName"] or "(anonymous)"
        where = frame["url"].rsplit("/", 1)[-1].split("?")[0]
        key = f"{name} {where}:{frame['lineNumber'] + 1}" if where else name
        by_function[key] = by_function.get(key, 0) + us
    total = sum(by_function.values()) or 1
    print("  script profile, self time (idle excluded):")
    busy = {k: v for k, v in by_function.items() if k not in ("(idle)", "(program)")}
    for key, us in sorted(busy.items(), key=lambda kv: -kv[1])[:15]:
        print(f"    {us / 1000:9.1f} ms {100 * us / total:5.1f}%  {key}")
    for key in ("(program)", "(garbage collector)", "(idle)"):
        if key in by_function:
            print(f"    {by_function[key] / 1000:9.1f} ms {100 * by_function[key] / total:5.1f}%  {key}")


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""Local stand-in for the SendGrid v3 endpoints the client uses.

Every request is appended to DIR/requests.jsonl before it is answered. Answers come from DIR/script.json
when it names the request ("METHOD /path": [answer, ...], the last answer repeating), else from defaults.
The Email Activity read is named without its query string: "GET /v3/messages".
An answer: {"status": 202, "headers": {...}, "body": "text", "stall": seconds}, or {"reset": true}: the request is
read and recorded, then the connection is reset without an answer.
Prints "PORT <n>" once it listens, then runs until stdin closes or it is terminated.
"""
import json
import os
import signal
import socket
import struct
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

DIR = sys.argv[1]
LOCK = threading.Lock()
STATE = {"gen": None, "used": {}, "count": 0}


def scripted(key):
    try:
        with open(os.path.join(DIR, "script.json")) as f:
            script = json.load(f)
    except (OSError, ValueError):
        return None
    with LOCK:
        if script.get("gen") != STATE["gen"]:
            STATE["gen"] = script.get("gen")
            STATE["used"] = {}
        answers = script.get("routes", {}).get(key)
        if not answers:
            return None
        i = STATE["used"].get(key, 0)
        STATE["used"][key] = i + 1
        return answers[min(i, len(answers) - 1)]


def activity_answer(method, path):
    """GET /v3/messages?limit=..&query=..: scripted under "GET /v3/messages" whatever the query; no messages else."""
    if method != "GET" or path.split("?", 1)[0] != "/v3/messages":
        return None
    return scripted("GET /v3/messages") or {"status": 200, "body": json.dumps({"messages": []})}


def default_answer(method, path):
    if method == "POST" and path == "/v3/mail/send":
        with LOCK:
            STATE["count"] += 1
            n = STATE["count"]
        return {"status": 202, "headers": {"X-Message-Id": "standin-%d" % n}, "body": ""}
    if method == "GET" and path == "/v3/user/profile":
        return {"status": 200, "body": json.dumps({"username": "standin"})}
    if method == "GET" and path.startswith("/v3/tracking_settings/"):
        return {"status": 200, "body": json.dumps({"enabled": False})}
    if method == "GET" and path.startswith("/v3/suppression/"):
        return {"status": 200, "body": "[]"}
    return {"status": 404, "body": json.dumps({"errors": [{"message": "not found"}]})}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        record = {
            "method": self.command,
            "path": self.path,
            "headers": {k.lower(): v for k, v in self.headers.items()},
            "body": body.decode("utf-8", "replace"),
        }
        with LOCK:
            with open(os.path.join(DIR, "requests.jsonl"), "a") as f:
                f.write(json.dumps(record) + "\n")
        answer = (scripted("%s %s" % (self.command, self.path)) or activity_answer(self.command, self.path)
                  or default_answer(self.command, self.path))
        if answer.get("reset"):
            self.close_connection = True
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            self.connection.close()  # a linger of 0: the peer gets a reset
            return
        if answer.get("stall"):
            time.sleep(float(answer["stall"]))
        data = answer.get("body", "").encode("utf-8")
        try:
            self.send_response(int(answer.get("status", 200)))
            for k, v in answer.get("headers", {}).items():
                self.send_header(k, v)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)
        except OSError:
            pass

    do_GET = handle_any
    do_POST = handle_any
    do_DELETE = handle_any


def serve(port):
    server = ThreadingHTTPServer(("127.0.0.1", port), Handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def offline_watch(server):
    """A file "offline" holding seconds: the port refuses connections that long, then listens again."""
    path = os.path.join(DIR, "offline")
    while True:
        time.sleep(0.02)
        try:
            with open(path) as f:
                seconds = float(f.read() or 0)
            os.remove(path)
        except (OSError, ValueError):
            continue
        port = server.server_address[1]
        server.shutdown()
        server.server_close()
        open(os.path.join(DIR, "offline.ack"), "w").close()
        time.sleep(seconds)
        server = serve(port)


def main():
    server = serve(0)
    threading.Thread(target=offline_watch, args=(server,), daemon=True).start()
    done = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: done.set())
    threading.Thread(target=lambda: (sys.stdin.read(), done.set()), daemon=True).start()
    print("PORT %d" % server.server_address[1], flush=True)
    done.wait()


if __name__ == "__main__":
    main()

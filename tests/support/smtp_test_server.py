#!/usr/bin/python3
"""Local SMTP server for the tests: aiosmtpd in plain, STARTTLS or implicit-TLS mode, with AUTH PLAIN/LOGIN,
or a misbehaving raw server (one that never greets, one that drops the line in the middle of DATA). A message to a
--swallow-rcpt address is saved, and its reply never comes.

Each accepted message is saved as NNNN.eml (bytes as sent) and NNNN.json (envelope), in that order.
Prints "PORT <n>" once it listens, then runs until stdin closes or it is terminated.
"""
import argparse
import asyncio
import json
import os
import signal
import socket
import ssl
import sys
import threading


def parse_args():
    p = argparse.ArgumentParser()
    p.add_argument("--mode", required=True, choices=["plain", "starttls", "implicit", "stall", "drop-in-data"])
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--cert")
    p.add_argument("--key")
    p.add_argument("--outdir", required=True)
    p.add_argument("--user", default="")
    p.add_argument("--password", default="")
    p.add_argument("--reject-rcpt", default="")
    p.add_argument("--reject-mail", default="")
    p.add_argument("--drop-rcpt", default="")
    p.add_argument("--swallow-rcpt", default="")
    p.add_argument("--defer-rcpt", default="")
    return p.parse_args()


def free_port(host):
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind((host, 0))
        return s.getsockname()[1]


class Saver:
    def __init__(self, args):
        self.args = args
        self.count = 0
        self.lock = threading.Lock()
        self.greylisted = set()

    async def handle_MAIL(self, server, session, envelope, address, mail_options):
        if self.args.reject_mail and self.args.reject_mail in address:
            return "553 5.7.1 Sender address rejected"
        if "busy" in address.split("@")[0]:
            return "451 4.3.2 Too busy, try again later"
        envelope.mail_from = address
        envelope.mail_options.extend(mail_options)
        return "250 OK"

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if self.args.reject_rcpt and self.args.reject_rcpt in address:
            return "550 5.1.1 <%s>: Recipient address rejected: User unknown" % address
        local = address.split("@")[0]
        if "greylist" in local or (self.args.defer_rcpt and self.args.defer_rcpt in address):
            return "450 4.2.0 <%s>: Recipient address rejected: Greylisted" % address
        if "toomany" in local:
            return "452 4.5.3 Too many recipients"
        if "greyonce" in local:
            with self.lock:
                first = address not in self.greylisted
                self.greylisted.add(address)
            if first:
                return "451 4.7.1 <%s>: Greylisted, please try again later" % address
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        if self.args.drop_rcpt and any(self.args.drop_rcpt in r for r in envelope.rcpt_tos):
            server.transport.abort()  # the line goes dead once the message is in: nothing is saved
            return "421 closing"
        with self.lock:
            self.count += 1
            n = self.count
        base = os.path.join(self.args.outdir, "%04d" % n)
        with open(base + ".eml", "wb") as f:
            f.write(envelope.original_content)
        meta = {
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            "authenticated": bool(session.authenticated),
            "tls": session.ssl is not None or self.args.mode == "implicit",
        }
        tmp = base + ".json.tmp"
        with open(tmp, "w") as f:
            json.dump(meta, f)
        os.rename(tmp, base + ".json")
        if self.args.swallow_rcpt and any(self.args.swallow_rcpt in r for r in envelope.rcpt_tos):
            await asyncio.sleep(30)  # saved, but the reply never comes
            server.transport.abort()
            return "421 closing"
        return "250 Message accepted"


def authenticator_for(args):
    from aiosmtpd.smtp import AuthResult

    def check(server, session, envelope, mechanism, auth_data):
        ok = (auth_data.login == args.user.encode() and auth_data.password == args.password.encode())
        return AuthResult(success=ok, handled=False)  # handled=True would leave the reply to us

    return check


def run_aiosmtpd(args):
    from aiosmtpd.controller import Controller

    port = args.port or free_port(args.host)
    kwargs = {}
    if args.user:
        kwargs.update(authenticator=authenticator_for(args), auth_required=True)
    if args.mode == "implicit":
        ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        ctx.load_cert_chain(args.cert, args.key)
        kwargs["ssl_context"] = ctx
        kwargs["auth_require_tls"] = False  # implicit TLS does not count as TLS for aiosmtpd
    elif args.mode == "starttls":
        ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        ctx.load_cert_chain(args.cert, args.key)
        kwargs.update(tls_context=ctx, require_starttls=True)
    else:
        kwargs["auth_require_tls"] = False
    controller = Controller(Saver(args), hostname=args.host, port=port, **kwargs)
    controller.start()
    return port, controller.stop


def run_raw(args):
    """A server that misbehaves on purpose."""
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((args.host, args.port))
    listener.listen(16)
    held = []

    def serve(conn):
        if args.mode == "stall":
            held.append(conn)  # keep it open, say nothing
            return
        f = conn.makefile("rb")
        try:
            conn.sendall(b"220 localhost ESMTP test\r\n")
            while True:
                line = f.readline()
                if not line:
                    return
                verb = line[:4].upper()
                if verb in (b"EHLO", b"HELO"):
                    conn.sendall(b"250 localhost\r\n")
                elif verb == b"DATA":
                    conn.sendall(b"354 go ahead\r\n")
                    f.readline()  # the first line of the message, then the line goes dead
                    conn.shutdown(socket.SHUT_RDWR)
                    conn.close()
                    return
                elif verb == b"QUIT":
                    conn.sendall(b"221 bye\r\n")
                    return
                else:
                    conn.sendall(b"250 OK\r\n")
        except OSError:
            pass

    def accept_loop():
        while True:
            try:
                conn, _ = listener.accept()
            except OSError:
                return
            threading.Thread(target=serve, args=(conn,), daemon=True).start()

    threading.Thread(target=accept_loop, daemon=True).start()
    return listener.getsockname()[1], listener.close


def main():
    args = parse_args()
    try:
        if args.mode in ("stall", "drop-in-data"):
            port, stop = run_raw(args)
        else:
            port, stop = run_aiosmtpd(args)
    except Exception as e:  # bind failures arrive as OSError or wrapped by the controller
        print("ERROR %s" % e, flush=True)
        sys.exit(2)
    done = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: done.set())
    threading.Thread(target=lambda: (sys.stdin.read(), done.set()), daemon=True).start()
    print("PORT %d" % port, flush=True)
    done.wait()
    try:
        stop()
    except Exception:
        pass


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""A loopback SMTP server for the mail sender's tests, on aiosmtpd.

  smtp_server.py MODE LOG [CERT KEY]

MODE: plain (no login), auth (AUTH PLAIN u/p without TLS), tls (STARTTLS with
CERT and KEY; AUTH only after it), refuse (every recipient refused),
multiline (a greeting of three lines), longline (a greeting line of 300 bytes),
helo (EHLO refused: a server of the old protocol), escape (recipients refused
with a reply holding a terminal escape and a bell).
Prints "PORT n" once it listens, serves until its standard input ends (or 60
seconds pass), then writes LOG: every line the client sent as "C: line", and
per message its envelope and how Python's email module reads it.
"""
import email
import email.policy
import email.utils
import os
import select
import socket
import ssl
import sys
import threading
import time

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import SMTP, AuthResult

mode, log_path = sys.argv[1], sys.argv[2]
wire = []
records = []
lock = threading.Lock()


class Handler:
    async def handle_RCPT(self, server, session, envelope, address, options):
        if mode == "refuse":
            return "550 5.1.1 no such user"
        if mode == "escape":
            return "550 5.1.1 \x1b[2Jno such\x07 user"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        raw = envelope.original_content
        msg = email.message_from_bytes(raw, policy=email.policy.default)
        with lock:
            records.append("HELO %s" % session.host_name)
            records.append("TLS %s" % ("yes" if session.ssl else "no"))
            login = session.auth_data.login if session.auth_data else b""
            records.append("LOGIN %s" % login.decode("latin-1"))
            records.append("MAIL_FROM %s" % envelope.mail_from)
            for r in envelope.rcpt_tos:
                records.append("RCPT %s" % r)
            records.append("CONTENT %s" % raw.hex())
            records.append("EMAIL_TO %s" % msg["To"])
            records.append("EMAIL_TO_ADDRS %s" % ",".join(
                a for _, a in email.utils.getaddresses(msg.get_all("To", []))))
            records.append("EMAIL_FROM %s" % msg["From"])
            records.append("EMAIL_SUBJECT %s" % msg["Subject"])
            date = msg["Date"]
            records.append("EMAIL_DATE_OK %d" % (date is not None and date.datetime is not None))
            records.append("EMAIL_DEFECTS %d" % len(msg.defects))
            records.append("EMAIL_BODY %s" % msg.get_content().encode("latin-1", "replace").hex())
        return "250 Message accepted"


def authenticate(server, session, envelope, mechanism, auth_data):
    ok = auth_data.login == b"u" and auth_data.password == b"p"
    return AuthResult(success=ok, handled=False, auth_data=auth_data)


class WireSMTP(SMTP):
    greeted = False

    async def smtp_EHLO(self, hostname):
        if mode == "helo":
            await self.push("502 5.5.1 EHLO not implemented")
            return
        await super().smtp_EHLO(hostname)

    def _client_connected_cb(self, reader, writer):
        read_line = reader.readuntil

        async def logged(separator=b"\n"):
            line = await read_line(separator)
            with lock:
                wire.append("C: " + line.rstrip(b"\r\n").decode("latin-1"))
            return line

        reader.readuntil = logged
        super()._client_connected_cb(reader, writer)

    async def push(self, status):
        if mode == "multiline" and not self.greeted and str(status).startswith("220 "):
            self.greeted = True
            await super().push("220-welcome to the test server")
            await super().push("220-second line")
        await super().push(status)


class WireController(Controller):
    """Serves on a socket bound before it starts (port 0: the system picks),
    so no other program can take the port in between."""

    def __init__(self, handler, sock, **kwargs):
        self.sock = sock
        super().__init__(handler, hostname="127.0.0.1", port=sock.getsockname()[1], **kwargs)

    def factory(self):
        return WireSMTP(self.handler, **self.SMTP_kwargs)

    def _create_server(self):
        return self.loop.create_server(self._factory_invoker, sock=self.sock, ssl=self.ssl_context)


listener = socket.socket()
listener.bind(("127.0.0.1", 0))


kwargs = {}
if mode in ("auth", "tls"):
    kwargs.update(authenticator=authenticate, auth_require_tls=(mode == "tls"))
if mode == "tls":
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[3], sys.argv[4])
    kwargs.update(tls_context=context, require_starttls=True)

controller = WireController(Handler(), listener,
                            server_hostname=("h" * 300 if mode == "longline" else "test.invalid"),
                            **kwargs)
controller.start()
print("PORT %d" % controller.port, flush=True)
deadline = time.monotonic() + 60
while True:
    left = deadline - time.monotonic()
    if left <= 0:
        break
    ready, _, _ = select.select([0], [], [], left)
    if ready and os.read(0, 4096) == b"":
        break
controller.stop()
with lock, open(log_path, "w") as out:
    for line in wire + records:
        out.write(line + "\n")

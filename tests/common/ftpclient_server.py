#!/usr/bin/python3
"""Scripted FTP peer for the FTP client tests, built on pyftpdlib.

usage: ftpclient_server.py ROOT CMDLOG [flag...]
Serves ROOT to the anonymous user on a free loopback port, prints the port,
logs every command line it receives to CMDLOG, names a foreign address in its
PASV answers, and bends its answers by flag:
  user230      USER is answered with 230 at once (no PASS)
  mdtm500      MDTM is answered with 500
  rest502      REST is answered with 502
  silent       RETR answers 150 and then never sends a byte
  notplain     SIZE of "sub" is answered "550 sub: not a plain file."
  pasvnoparen  the PASV answer has no '('
  intruder     before the real data connection of an active transfer, a
               connection from 127.0.0.2 reaches the client's port and sends
               "INTRUDER DATA"
  escapes      TYPE is answered with a reply holding an escape, a bare CR and
               a forged line
"""
import logging
import socket
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer

root, cmdlog = sys.argv[1], sys.argv[2]
flags = set(sys.argv[3:])


class Handler(FTPHandler):
    banner = "Scripted test server with a greeting long enough to need more than one line."
    masquerade_address = "10.255.255.1"
    passive_ports = None

    def pre_process_command(self, line, cmd, arg):
        with open(cmdlog, "a") as f:
            f.write(line + "\n")
        return FTPHandler.pre_process_command(self, line, cmd, arg)

    def ftp_USER(self, line):
        if "user230" in flags:
            self.username = line
            self.handle_auth_success(self.authorizer.get_home_dir("anonymous"), "",
                                     "Logged in at once.")
            return
        return FTPHandler.ftp_USER(self, line)

    def ftp_REST(self, line):
        if "rest502" in flags:
            self.respond("502 Command not implemented.")
            return
        return FTPHandler.ftp_REST(self, line)

    def ftp_RETR(self, file):
        if "silent" in flags:
            self.respond("150 Here it comes.")
            return
        return FTPHandler.ftp_RETR(self, file)

    def ftp_SIZE(self, path):
        if "notplain" in flags and path.endswith("/sub"):
            self.respond("550 sub: not a plain file.")
            return
        return FTPHandler.ftp_SIZE(self, path)

    def ftp_PORT(self, line):
        if "intruder" in flags:
            parts = [int(x) for x in line.split(",")]
            intruder = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            intruder.bind(("127.0.0.2", 0))
            intruder.settimeout(5)
            intruder.connect((".".join(map(str, parts[:4])), parts[4] * 256 + parts[5]))
            intruder.sendall(b"INTRUDER DATA")
            self.intruders = getattr(self, "intruders", []) + [intruder]
        return FTPHandler.ftp_PORT(self, line)

    def ftp_TYPE(self, line):
        if "escapes" in flags:
            self.push("500 no\x1b[2J\rFTP forged\x07 line\r\n")
            return
        return FTPHandler.ftp_TYPE(self, line)

    def ftp_MDTM(self, path):
        if "mdtm500" in flags:
            self.respond("500 Command not understood.")
            return
        return FTPHandler.ftp_MDTM(self, path)

    def ftp_PASV(self, line):
        if "pasvnoparen" in flags:
            self.respond("227 Entering Passive Mode 127,0,0,1,4,1.")
            return
        return FTPHandler.ftp_PASV(self, line)


logging.basicConfig(level=logging.ERROR)
logging.getLogger("pyftpdlib").setLevel(logging.ERROR)
auth = DummyAuthorizer()
auth.add_anonymous(root, perm="elr")
Handler.authorizer = auth
server = FTPServer(("127.0.0.1", 0), Handler)
print(server.address[1], flush=True)
server.serve_forever(timeout=0.5)

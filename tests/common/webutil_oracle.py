"""Answers web-utility questions with Python's urllib.parse, one per line.

Each input line is an operation name and hex-encoded arguments separated by
tabs; each output line is the hex-encoded answer (fields joined by tabs).
"""
import sys
from urllib.parse import quote, quote_plus, unquote_to_bytes, urljoin, urlsplit

FORM_SAFE = "$!*(),"
URL_SAFE = "!#$%&()*+,-./:;=?@[\\]^_`{|}~"
DEFAULT_PORTS = {"ftp": 21, "telnet": 23}


def answer(op, args):
    if op == "cgiencode":
        return quote_plus(args[0], safe=FORM_SAFE).encode()
    if op == "urlencode":
        return quote(args[0], safe=URL_SAFE).encode()
    if op == "cgidecode":
        return unquote_to_bytes(args[0].replace(b"+", b" "))
    if op == "resolve":
        return urljoin(args[0].decode("latin-1"), args[1].decode("latin-1")).encode("latin-1")
    if op == "parse":
        u = urlsplit(args[0].decode("latin-1"))
        port = u.port if u.port is not None else DEFAULT_PORTS.get(u.scheme, 80)
        path = (u.path or "/") + ("?" + u.query if u.query else "")
        fields = [u.scheme, u.hostname or "", str(port), path, u.username or "", u.password or ""]
        return "\t".join(fields).encode("latin-1")
    raise ValueError(op)


for line in sys.stdin:
    parts = line.rstrip("\n").split("\t")
    out = answer(parts[0], [bytes.fromhex(a) for a in parts[1:]])
    print(out.hex())

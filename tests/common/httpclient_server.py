#!/usr/bin/python3
"""Scripted HTTP peer for the HTTP client tests: answers that real servers
rarely give (no status line, LF-only headers, short bodies, stalls, redirect
chains). Listens on two loopback ports and prints them on one line."""
import socket
import sys
import threading
import time


def read_request(conn):
    data = b""
    conn.settimeout(10)
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(4096)
        if not chunk:
            break
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip())
    while len(body) < length:
        chunk = conn.recv(4096)
        if not chunk:
            break
        body += chunk
    return head, body


def answer(conn, other_port):
    head, body = read_request(conn)
    first = head.split(b"\r\n")[0].decode("latin-1")
    parts = first.split(" ")
    path = parts[1] if len(parts) > 1 else "/"
    send = conn.sendall
    if path.startswith("/redir/"):
        n = int(path[7:])
        if n == 0:
            send(b"HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\ndone")
        else:
            send(b"HTTP/1.0 302 Found\r\nLocation: /redir/%d\r\n\r\n" % (n - 1))
    elif path == "/rel/start":
        send(b"HTTP/1.0 301 Moved\r\nLocation: two words?q=\"x\"\r\n\r\n")
    elif path == "/abs/start":
        send(b"HTTP/1.0 303 See\r\nLocation: http://127.0.0.1:%d/echo/a b\r\n\r\n" % other_port)
    elif path == "/same/start":
        send(b"HTTP/1.0 302 Found\r\nLocation: /echo/same\r\n\r\n")
    elif path == "/nolocation":
        send(b"HTTP/1.0 302 Found\r\nServer: x\r\n\r\n")
    elif path.startswith("/echo") or path.startswith("/rel/"):
        out = head + b"\r\n\r\n" + body
        send(b"HTTP/1.0 200 OK\r\nContent-Length: %d\r\n\r\n" % len(out) + out)
    elif path == "/http09":
        send(b"just a body\nwith two lines\n")
    elif path == "/nocode":
        send(b"HTTP/1.0\r\n\r\nbody")
    elif path == "/lflf":
        send(b"HTTP/1.0 200 OK\nContent-Type: text/plain\nX-A: 1\n\nbody after lf lf")
    elif path == "/headers":
        send(b"HTTP/1.1 206 Partial Content\r\n"
             b"Set-Cookie: a=1\r\nSet-Cookie-Extra: no\r\nSet-Cookie: b=2\r\n"
             b"Set-Cookies: no\r\nContent-Range: bytes 100-199/5000\r\n"
             b"ETag: \"abc\"\r\nEmpty:\r\nNoColon\r\n"
             b"Last-Modified: Thu, 22 Jul 2010 13:45:01 GMT\r\n"
             b"Content-Length: 100\r\n\r\n" + b"r" * 100)
    elif path == "/short":
        send(b"HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\n" + b"s" * 50)
    elif path == "/shortrange":
        send(b"HTTP/1.0 206 Partial\r\nContent-Range: bytes 10-29/100\r\n\r\n" + b"p" * 5)
    elif path == "/stall":
        send(b"HTTP/1.0 200 OK\r\n\r\n0123456789")
        time.sleep(8)
    elif path == "/trickle":
        for c in b"HTTP/1.0 200 OK\r\nX-Slow: " + b"s" * 400:
            send(bytes([c]))
            time.sleep(0.01)
    elif path == "/silent":
        time.sleep(8)
    elif path == "/unended":
        send(b"HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nX-A: 1\r\n\r")
    elif path == "/teapot":
        send(b"HTTP/1.0 418 Teapot\r\n\r\nno tea")
    elif path == "/boom":
        send(b"HTTP/1.0 503 Busy\r\n\r\nlater")
    elif path == "/odd":
        send(b"HTTP/1.0 999 Odd\r\n\r\n")
    elif path == "/forbidden":
        send(b"HTTP/1.0 403 Forbidden\r\n\r\n")
    elif path == "/huge":
        send(b"HTTP/1.0 200 OK\r\n" + b"X-Fill: " + b"f" * 6000 + b"\r\n\r\n")
    else:
        send(b"HTTP/1.0 404 Not Found\r\n\r\nmissing")


def serve(sock, other_port):
    while True:
        conn, _ = sock.accept()

        def run(c=conn):
            try:
                answer(c, other_port)
            except OSError:
                pass
            finally:
                try:
                    c.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
                c.close()

        threading.Thread(target=run, daemon=True).start()


def main():
    socks = []
    for _ in range(2):
        s = socket.socket()
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind(("127.0.0.1", 0))
        s.listen(64)
        socks.append(s)
    ports = [s.getsockname()[1] for s in socks]
    threading.Thread(target=serve, args=(socks[1], ports[0]), daemon=True).start()
    print(ports[0], ports[1], flush=True)
    serve(socks[0], ports[1])


if __name__ == "__main__":
    main()

"""Makes COUNT requests for PATH one after the other and checks each is a 200.

usage: sequential_client.py PORT PATH COUNT PERSISTENT

PERSISTENT 1 keeps one connection for all of them; 0 asks each with
"Connection: close" on a connection of its own. Answers must carry a
content-length.
"""
import socket
import sys


def read_answer(sock, buffered):
    """Reads one answer; returns its head and the bytes read after it."""
    while b"\r\n\r\n" not in buffered:
        data = sock.recv(65536)
        if not data:
            sys.exit("the server closed in the middle of a head")
        buffered += data
    head, _, rest = buffered.partition(b"\r\n\r\n")
    length = None
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value)
    if length is None:
        sys.exit("an answer without content-length: " + head.decode(errors="replace"))
    while len(rest) < length:
        data = sock.recv(1 << 20)
        if not data:
            sys.exit("the server closed in the middle of a body")
        rest += data
    return head, rest[length:]


def main():
    port, path, count, persistent = int(sys.argv[1]), sys.argv[2], int(sys.argv[3]), sys.argv[4] == "1"
    request = f"GET /{path} HTTP/1.1\r\nHost: 127.0.0.1\r\n"
    request += "\r\n" if persistent else "Connection: close\r\n\r\n"
    sock, buffered = None, b""
    for _ in range(count):
        if sock is None:
            sock, buffered = socket.create_connection(("127.0.0.1", port)), b""
        sock.sendall(request.encode())
        head, buffered = read_answer(sock, buffered)
        if not head.startswith(b"HTTP/1.1 200"):
            sys.exit("not a 200: " + head[:80].decode(errors="replace"))
        if not persistent:
            sock.close()
            sock = None


if __name__ == "__main__":
    main()

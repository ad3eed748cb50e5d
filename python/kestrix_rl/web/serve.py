"""`python -m kestrix_rl serve`: the web app on uvicorn, on 127.0.0.1 unless told otherwise."""

from __future__ import annotations

import argparse
import ipaddress
import socket
import sys
import threading
import webbrowser

from kestrix_rl.cli_checks import fail

DEFAULT_PORT = 8765


def is_loopback(host: str) -> bool:
    """Whether `host` names only this machine: a loopback address, or a name resolving to
    loopback addresses alone."""
    try:
        return ipaddress.ip_address(host).is_loopback
    except ValueError:
        pass
    try:
        found = {str(info[4][0]) for info in socket.getaddrinfo(host, None)}
    except OSError:
        return False
    return bool(found) and all(ipaddress.ip_address(a.split("%")[0]).is_loopback for a in found)


def url_of(host: str, port: int) -> str:
    shown = f"[{host}]" if ":" in host else host
    return f"http://{shown}:{port}/"


def run(args: argparse.Namespace) -> int:
    try:
        import uvicorn

        from kestrix_rl.web.app import make_app
    except ImportError as error:
        fail(args.parser, f"the web app needs the 'web' extra (pip install "
                          f"'kestrix_rl[web]'): {error}")
    if not is_loopback(args.host):
        print(f"warning: serving on {args.host}, which is not a loopback address: anyone who "
              "reaches this machine can use the app", file=sys.stderr)
    hosts = sorted({"127.0.0.1", "localhost", "::1", "[::1]", args.host, f"[{args.host}]"})
    config = uvicorn.Config(make_app(hosts=hosts), host=args.host, port=args.port,
                            log_level="warning", lifespan="off")
    server = uvicorn.Server(config)

    def announce() -> None:
        """Prints the URL once the socket listens (with port 0, the port the system chose)."""
        waiting = threading.Event()
        while not server.started and not server.should_exit:
            waiting.wait(0.02)
        if server.started:
            port = server.servers[0].sockets[0].getsockname()[1]
            url = url_of(args.host, port)
            print(f"kestrix_rl web app at {url} (Ctrl-C stops it)", flush=True)
            if args.open:
                webbrowser.open(url)

    threading.Thread(target=announce, daemon=True).start()
    try:
        server.run()
    except KeyboardInterrupt:
        pass
    if not server.started:
        fail(args.parser, f"cannot listen on {args.host} port {args.port}")
    print("stopped", flush=True)
    return 0


def _port(text: str) -> int:
    value = int(text)
    if not 0 <= value <= 65535:
        raise argparse.ArgumentTypeError(f"must be 0..65535, not {value}")
    return value


def add_parser(commands: argparse._SubParsersAction[argparse.ArgumentParser]) -> None:
    parser = commands.add_parser(
        "serve", help="play a seat against the built-in opponents in the browser",
        description="Serves the web app: play a seat against the built-in opponents, and open "
        "saved games (match --record, self-play trajectories, the seat environment's records) "
        "to play them back turn by turn. Needs the 'web' extra.")
    parser.add_argument("--port", type=_port, default=DEFAULT_PORT,
                        help=f"port to listen on, 0 for any free one (default: {DEFAULT_PORT})")
    parser.add_argument("--host", default="127.0.0.1",
                        help="address to listen on (default: 127.0.0.1, this machine only)")
    parser.add_argument("--open", action="store_true", help="open the page in a browser")
    parser.set_defaults(run=run, parser=parser)

"""Command line of the local services."""

import argparse
import http.client
import json
import sys
from pathlib import Path

from . import daemon, demo, publish, updates
from .state import DEFAULT_PORTS, DEFAULT_STATE, ENVIRONMENT, State

USAGE = """\
local-services [--state DIR] [--cdn-port N] [--api-port N] [--site-port N] [--keep-tokens] [--background | --stop]
local-services publish [--state DIR] [--channel stable|beta] [--bad MODE] [--src DIR] ...
local-services publish-update [--state DIR] (--version V [--file PATH] [--bad MODE] [--size N] [--plain] | --clear)
local-services synth --out DIR [--scale F] [--seed N]
local-services nginx start|stop --port N [--root DIR] [--state DIR]
local-services browser-env --dir DIR [--mode follow|deny|ignore] [--state DIR]
local-services admin [--state DIR] METHOD PATH [JSON]"""


def _state_option(parser, top):
    parser.add_argument("--state", type=Path, default=DEFAULT_STATE if top else argparse.SUPPRESS,
                        help="state folder (default: build/local-services of the repository)")


def build_parser():
    parser = argparse.ArgumentParser(prog="local-services", usage=USAGE,
                                     description="The CDN, web API and site of the launcher on 127.0.0.1.")
    _state_option(parser, True)
    for name, port in DEFAULT_PORTS.items():
        parser.add_argument("--%s-port" % name, type=int, default=port, help="(default %d; 0: any free port)" % port)
    parser.add_argument("--keep-tokens", action="store_true",
                        help="the tokens of sign-ins outlive a restart (tokens.json in the state folder)")
    mode = parser.add_mutually_exclusive_group()
    mode.add_argument("--background", action="store_true", help="start detached; return once all services answer")
    mode.add_argument("--stop", action="store_true", help="end the services of the state folder")
    commands = parser.add_subparsers(dest="command")

    p = commands.add_parser("publish", help="publish a release source folder (default: the demo release)")
    _state_option(p, False)
    p.add_argument("--src", type=Path, help="release source folder (default: the demo release)")
    p.add_argument("--channel", default="stable", choices=publish.CHANNELS)
    p.add_argument("--bad", choices=sorted(publish.BAD_MODES), help="publish a bad release on purpose")
    p.add_argument("--runtime-format", choices=("tar.gz", "zip"))
    p.add_argument("--environment", default=ENVIRONMENT, choices=publish.ENVIRONMENTS)
    p.add_argument("--sequence", type=int, help="the pointer's sequence (default: the next one)")
    p.add_argument("--release-id", help="the release id (default: today's date and the next number)")
    p.add_argument("--cdn-root", type=Path, help="publish into this folder instead of the services' CDN")
    p.add_argument("--base-url", help="origin the release is served from (with --cdn-root)")

    p = commands.add_parser("publish-update", help="publish a launcher update (or --clear it)")
    _state_option(p, False)
    what = p.add_mutually_exclusive_group(required=True)
    what.add_argument("--version", help="the version the description announces and the signature names")
    what.add_argument("--clear", action="store_true", help="back to no update")
    p.add_argument("--file", type=Path, help="the bundle (default: stand-in bytes of --size)")
    p.add_argument("--size", type=int, default=updates.DEFAULT_SIZE, help="size of the stand-in bundle")
    p.add_argument("--bad", choices=sorted(updates.BAD_MODES), help="publish a bad update on purpose")
    p.add_argument("--plain", action="store_true", help='a plain "Ed" signature instead of the hashed "ED"')

    p = commands.add_parser("synth", help="generate a synthetic release source folder")
    p.add_argument("--out", type=Path, required=True)
    p.add_argument("--scale", type=float, default=1.0, help="1.0: the size of a real game version")
    p.add_argument("--seed", type=int, default=1)

    p = commands.add_parser("nginx", help="serve a CDN root with nginx over HTTPS with the services' CA")
    _state_option(p, False)
    p.add_argument("action", choices=("start", "stop"))
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--root", type=Path, help="CDN root to serve (for start)")

    p = commands.add_parser("browser-env", help="write private XDG folders with the scripted browser")
    _state_option(p, False)
    p.add_argument("--dir", type=Path, required=True)
    p.add_argument("--mode", default="follow", choices=("follow", "deny", "ignore"))

    p = commands.add_parser("admin", help="call the admin interface")
    _state_option(p, False)
    p.add_argument("method")
    p.add_argument("path")
    p.add_argument("document", nargs="?")
    return parser


def _publish(state, args):
    src = args.src
    if src is None:
        src, _ = demo.ensure_demo_source(state.demo_dir)
    if args.cdn_root is not None:
        if not args.base_url:
            raise SystemExit("local-services publish: --cdn-root needs --base-url")
        root, base = args.cdn_root, args.base_url
    else:
        base = state.read_urls().get("QUILLMOR_CDN_URL")
        if not base:
            raise SystemExit("local-services publish: start the services of %s first" % state.root)
        root = state.cdn_root
    state.ensure()
    from . import signing
    signing.ensure_key(state.signing_key)
    summary = publish.publish(src, root, base, state.signing_key, args.channel, args.environment, args.bad,
                              args.runtime_format, args.sequence, args.release_id, other_key=state.other_key)
    print(json.dumps(summary))
    return 0


def _admin(state, args):
    urls = state.read_urls()
    api = urls.get("QUILLMOR_API_URL")
    if not api:
        raise SystemExit("local-services admin: start the services of %s first" % state.root)
    port = int(api.split("//", 1)[1].split("/", 1)[0].rsplit(":", 1)[1])
    from . import tls
    conn = http.client.HTTPSConnection("127.0.0.1", port, timeout=30, context=tls.client_context(state))
    body = args.document.encode() if args.document else None
    headers = {"X-Admin-Token": state.admin_token()}
    if body is not None:
        headers["Content-Type"] = "application/json"
    conn.request(args.method.upper(), args.path, body=body, headers=headers)
    answer = conn.getresponse()
    print(answer.read().decode("utf-8", "replace"))
    return 0 if answer.status < 400 else 1


def main(argv):
    args = build_parser().parse_args(argv)
    state = State(args.state)
    ports = {"cdn": args.cdn_port, "api": args.api_port, "site": args.site_port}
    try:
        if args.command == "publish":
            return _publish(state, args)
        if args.command == "publish-update":
            if args.clear:
                updates.clear_update(state)
                print(json.dumps({"cleared": True}))
            else:
                print(json.dumps(updates.publish_update(state, args.version, args.file, args.bad, args.size,
                                                        args.plain)))
            return 0
        if args.command == "synth":
            from . import synth
            print(json.dumps(synth.generate(args.out, args.scale, args.seed)))
            return 0
        if args.command == "nginx":
            from . import nginx
            return nginx.start(state, args.root, args.port) if args.action == "start" else nginx.stop(state, args.port)
        if args.command == "browser-env":
            from . import browser
            for line in browser.write_environment(state, args.dir, args.mode):
                print(line)
            return 0
        if args.command == "admin":
            return _admin(state, args)
        if args.stop:
            return daemon.stop(state)
        if args.background:
            serve_args = []
            for name, port in ports.items():
                serve_args += ["--%s-port" % name, str(port)]
            if args.keep_tokens:
                serve_args.append("--keep-tokens")
            return daemon.start_background(state, ports, serve_args)
        return daemon.serve(state, ports, args.keep_tokens)
    except (publish.PublishError, demo.DemoError, RuntimeError, OSError, ValueError) as e:
        print("local-services: %s" % e, file=sys.stderr)
        return 1

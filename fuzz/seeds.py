#!/usr/bin/env python3
"""Writes the seed corpus of every fuzz target (fuzz/corpus/TARGET/NAME) from the test fixtures
and from documents like the ones the CDN, the web API and the browser send. Run it again after
changing a fixture; it only adds and replaces its own files, so regression inputs stay."""
import base64
import hashlib
import json
import pathlib
import subprocess
import tempfile

here = pathlib.Path(__file__).resolve().parent
repo = here.parent
corpus = here / "corpus"


def put(target, name, data):
    folder = corpus / target
    folder.mkdir(parents=True, exist_ok=True)
    (folder / name).write_bytes(data if isinstance(data, bytes) else data.encode())


def digest(c, n=64):
    return c * n


CDN = "https://cdn.example"
MANIFEST = {
    "schemaVersion": 1,
    "releaseId": "2024.05.01-3",
    "components": {"minecraft": "1.20.1", "fabricLoader": "0.15.0", "fabricApi": "0.90.0", "mod": "1.4.2", "java": "17"},
    "files": [
        {"path": "libraries/a.jar", "url": "https://libraries.minecraft.net/a.jar", "sha256": digest("a"), "size": 10},
        {"path": "mods/quillmor.jar", "url": CDN + "/v1/files/quillmor.jar", "sha256": digest("b"), "size": 5},
        {"path": "natives/x.so", "url": CDN + "/v1/files/x.so", "sha256": digest("c"), "size": 1, "arch": ["x86_64"]},
    ],
    "assets": {"id": "5", "url": "https://piston-meta.mojang.com/v1/packages/0/5.json", "sha1": digest("d", 40), "size": 100},
    "runtimes": [
        {"os": os_, "arch": arch, "url": CDN + "/v1/runtimes/jre-" + os_ + ".tar.gz", "sha256": digest("e"), "size": 1000,
         "format": "tar.gz", "archivePrefix": "jdk", "root": "runtime", "java": "bin/java",
         "files": [{"path": "bin/java", "sha256": digest("f"), "size": 10, "executable": True},
                   {"path": "lib/modules", "sha256": digest("0"), "size": 20}]}
        for os_, arch in (("linux", "x86_64"), ("macos", "aarch64"))
    ],
    "launch": {
        "mainClass": "net.fabricmc.loader.impl.launch.knot.KnotClient",
        "classpath": ["libraries/a.jar", "mods/quillmor.jar"],
        "jvmArgs": [{"value": "-Xss1M"}, {"value": "-XstartOnFirstThread", "os": ["macos"]}],
        "gameArgs": [{"value": "--gameDir"}, {"value": "${game_directory}"}],
    },
    "managedDirs": ["mods", "libraries"],
}


def manifests():
    put("manifest", "valid.json", json.dumps(MANIFEST, indent=2))
    zipped = json.loads(json.dumps(MANIFEST))
    zipped["runtimes"][0]["format"] = "zip"
    put("manifest", "zip-runtime.json", json.dumps(zipped))
    hostile = json.loads(json.dumps(MANIFEST))
    hostile["files"][0]["path"] = "../escape.jar"
    hostile["runtimes"][0]["root"] = "assets"
    put("manifest", "hostile-paths.json", json.dumps(hostile))
    put("manifest", "future-version.json", '{"schemaVersion": 2, "releaseId": "x"}')
    put("manifest", "huge-version.json", '{"schemaVersion": 123456789012345678901234567890}')


# RFC 8032's first test key: the fuzz target trusts its public key as "staging-1".
SECRET = bytes.fromhex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60")
CONTEXT = b"quillmor-pointer-v1\n"


def sign(message):
    der = bytes.fromhex("302e020100300506032b657004220420") + SECRET
    with tempfile.TemporaryDirectory() as tmp:
        key = pathlib.Path(tmp) / "key.der"
        key.write_bytes(der)
        data = pathlib.Path(tmp) / "message"
        data.write_bytes(message)
        return subprocess.run(["openssl", "pkeyutl", "-sign", "-inkey", str(key), "-keyform", "DER", "-rawin",
                               "-in", str(data)], check=True, capture_output=True).stdout


def pointers():
    manifest_bytes = json.dumps(MANIFEST).encode()
    pointer = json.dumps({
        "schemaVersion": 1, "environment": "staging", "channel": "stable", "sequence": 7,
        "releaseId": MANIFEST["releaseId"],
        "manifest": {"url": CDN + "/v1/releases/" + MANIFEST["releaseId"] + "/manifest.json",
                     "sha256": hashlib.sha256(manifest_bytes).hexdigest(), "size": len(manifest_bytes)},
    }, indent=2).encode()
    good = base64.b64encode(sign(CONTEXT + pointer)).decode()
    signature = json.dumps({"signatures": [{"keyId": "staging-1", "sig": good}]}).encode()
    put("channel_pointer", "signed", pointer + b"\0" + signature)
    several = json.dumps({"signatures": [{"keyId": "prod-1", "sig": good}, {"keyId": "staging-1", "sig": "A" * 86 + "=="},
                                         {"keyId": "staging-1", "sig": good}]}).encode()
    put("channel_pointer", "several-entries", pointer + b"\0" + several)
    put("channel_pointer", "no-signature", pointer)
    put("channel_pointer", "other-channel", pointer.replace(b'"stable"', b'"beta"') + b"\0" + signature)


def state_files():
    put("accepted_pointers", "two-channels", json.dumps(
        {"channels": {"staging/beta": {"sequence": 3, "sha256": digest("a")},
                      "staging/stable": {"sequence": 7, "sha256": digest("b")}}}, indent=2))
    put("accepted_pointers", "repeated-key", '{"channels": {"a": {"sequence": 1, "sequence": 2, "sha256": ""}}}')
    put("accepted_pointers", "empty", '{"channels": {}}')
    put("verified_index", "two-entries", json.dumps(
        {"releaseId": "2024.05.01-3", "files": {
            "assets/objects/ab/" + digest("ab", 20): {"size": 100, "mtime": 1700000000123456789, "hash": digest("ab", 20)},
            "mods/quillmor.jar": {"size": 5, "mtime": 1, "hash": digest("b")}}}, indent=2))
    put("verified_index", "empty", "{}")


def asset_indexes():
    objects = {"minecraft/sounds/a.ogg": {"hash": digest("1", 40), "size": 10},
               "icons/icon_16x16.png": {"hash": digest("2", 40), "size": 20}}
    put("asset_index", "two-objects", json.dumps({"objects": objects}))
    put("asset_index", "bad-hash", json.dumps({"objects": {"x": {"hash": "XYZ", "size": 1}}}))
    put("asset_index", "empty", '{"objects": {}}')
    # As the vendor writes them: names in increasing order, the reader that needs no document.
    put("asset_index", "sorted", json.dumps({"objects": objects, "map_to_resources": False}, sort_keys=True))
    put("asset_index", "sorted-extras", '{"virtual":[1,{"a":null}],"objects":{"a\\u00e9":{"hash":"%s",'
        '"size":-0,"x":{"hash":1}},"b":{"size":3,"hash":"%s"}}}' % (digest("3", 40), digest("4", 40)))
    put("asset_index", "repeated-name", '{"objects":{"a":{"hash":"%s","size":1},"a":{"hash":"%s","size":2}}}'
        % (digest("5", 40), digest("6", 40)))


def urls():
    cases = json.loads((repo / "tests/base/url/oracle/cases.json").read_text())
    bases = ["https://api.example/v1/quillmor", "https://127.0.0.1:47802/v1/quillmor/"]
    for i, text in enumerate(cases["urls"]):
        put("url", "oracle-%03d" % i, text + "\n" + bases[i % 2])
    for i, rest in enumerate(["/me", "/.//oauth/token", "/x/..//internal/faults", "/game/launch?x=%41", "me", "//a/b", "/a\\b"]):
        put("url", "join-%02d" % i, bases[i % 2] + "\n" + rest)
    for i, query in enumerate(cases["form_decode"]):
        put("url", "form-%02d" % i, "https://a/\n" + query)


def charsets():
    samples = [
        ("application/json; charset=utf-8", b'{"a":"\xc3\xa9"}'),
        ("text/plain; charset=\"koi8-r\"", "привет".encode("koi8_r")),
        ("text/html;charset=shift_jis", "日本語".encode("shift_jis")),
        ("text/plain; charset=utf-16le", "abc".encode("utf-16-le")),
        ("text/plain; charset=gb18030", "中文".encode("gb18030")),
        ("text/plain; charset=big5", "中文".encode("big5")),
        ("text/plain; charset=iso-8859-16", bytes(range(0xa0, 0x100))),
        ("text/plain; charset=x-user-defined", bytes(range(0x80, 0x100))),
        ("text/plain; charset=replacement", b"abc"),
        ("text/plain", b"\xef\xbb\xbf\xef\xbb\xbfbom twice"),
        ("text/plain; charset=euc-kr", "한국어".encode("euc_kr")),
        ("text/plain; charset=iso-2022-jp", "日本".encode("iso2022_jp")),
        ("text/plain; charset=windows-1252", bytes(range(0x80, 0xa0))),
        ("", b"\xfe\xff\x00a\xd8\x00"),
    ]
    for i, (media, body) in enumerate(samples):
        put("charset", "sample-%02d" % i, media.encode() + b"\n" + body)


def redirects():
    requests = [
        b"GET /callback?code=abc&state=expected-state HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
        b"GET /callback?error=access_denied&state=expected-state HTTP/1.1\r\n\r\n",
        b"GET /callback?state=other&code=x HTTP/1.1\r\n\r\n",
        b"POST /callback HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc",
        b"GET /favicon.ico HTTP/1.1\r\n\r\n",
        b"GET /callback?code=%C3%A9&state=expected-state\r\n\r\n",
        b"GET /callback?code=\xff HTTP/1.1\r\n\r\n",
        b"GET /" + b"a" * 8200 + b" HTTP/1.1\r\n\r\n",
    ]
    for i, request in enumerate(requests):
        put("redirect_request", "request-%02d" % i, request)


def bridge_messages():
    messages = [
        'tok1 1 {"cmd":"echo","args":{"a":[1,2,{"$channel":3}]}}',
        'tok1 2 {"cmd":"app:version","args":{}}',
        'tok1 3 {"cmd":"event:listen","args":{"event":"game-exited","handler":{"$channel":4}}}',
        'tok1 4 {"cmd":"event:unlisten","args":{"event":"game-exited","eventId":1}}',
        'tok1 5 {"cmd":"nope","args":{}}',
        'tok1 18446744073709551615 {"cmd":"echo","args":null}',
        'tok1 x {"cmd":"echo"}',
        '  ',
        'tok1 6 {"cmd":"echo","args":{"s":"\\ud800"}}',
    ]
    for i, message in enumerate(messages):
        put("bridge_envelope", "message-%02d" % i, message)


def crash_files():
    samples = [
        ("/home/alice", b"[main/INFO]: Loading from /home/alice/.quillmor/game\nUSER=alice\n  HOME = /x  \r\n"),
        ("/home/a b", b"path=/home/a%20b/x and /HOME/A B/y\nUSERNAME=a b\nuser.name=bob\nUser=alice\nUSER_ID=5\n"),
        ("C:\\Users\\Alice", b"at C:\\\\Users\\\\Alice\\\\AppData and C:/Users/Alice/x\nUSERPROFILE=C:\\Users\\Alice\n"),
        ("/Users/bob", b"# A fatal error has been detected by the Java Runtime Environment\nuser.home=/Users/bob\nLOGNAME=bob"),
        ("/h", b"USER=\nHOME=\r\nhomepath = /h/h/h"),
    ]
    for i, (home, body) in enumerate(samples):
        put("crash_redaction", "file-%02d" % i, home.encode() + b"\n" + body)


def broker_requests():
    key = "k" * 43
    requests = [
        "POST /v1/ticket HTTP/1.1\r\nHost: 127.0.0.1:4000\r\nAuthorization: Bearer " + key + "\r\n\r\n",
        "POST /v1/ticket HTTP/1.1\r\nHost: 127.0.0.1:4000\r\nAuthorization: Bearer " + key
        + "\r\nContent-Length: 2\r\n\r\n{}",
        "POST /v1/ticket HTTP/1.1\r\nHost: localhost:4000\r\n\r\n",
        "GET /v1/ticket HTTP/1.1\r\nHost: 127.0.0.1:4000\r\nAuthorization: Bearer " + key + "\r\n\r\n",
        "POST /v1/ticket\r\nHost: 127.0.0.1:4000\r\nAuthorization: Bearer wrong\r\n\r\n",
        "POST /other HTTP/1.1\r\nHost: 127.0.0.1:4000\r\nContent-Length: +5\r\nContent-Length: 1\r\n\r\nabcde",
        "POST /v1/ticket HTTP/1.1\r\nHost: 127.0.0.1:4000\r\nContent-Length: 1025\r\n\r\n" + "x" * 1025,
    ]
    for i, request in enumerate(requests):
        for choice in range(4):
            put("broker_head", "request-%02d-%d" % (i, choice), bytes([choice]) + request.encode())


def json_documents():
    for target in ("manifest", "accepted_pointers", "verified_index", "asset_index"):
        for path in sorted((corpus / target).glob("*")):
            put("json_strict", target + "-" + path.name, path.read_bytes())
    for i, text in enumerate(['{"a":1,"a":2}', "-0", "1e400", '"\\ud800"', "[1.5, -1, 18446744073709551616]",
                              '{"a":"b"} x', '"\x00"', "[" * 600 + "]" * 600]):
        put("json_strict", "edge-%02d" % i, text)


manifests()
pointers()
state_files()
asset_indexes()
urls()
charsets()
redirects()
bridge_messages()
crash_files()
broker_requests()
json_documents()

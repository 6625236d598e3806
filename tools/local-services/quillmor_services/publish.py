"""The publishing tool: turns a release source folder into a release on a CDN root.

A release source folder holds:
  release.json   components, managedDirs, assetIndex, launch, runtimes (a list of os, arch, format,
                 archivePrefix, root, java: one entry per platform, all packed from runtime/) and
                 optional per-file platform lists ("platforms": {path: {"os": [...], "arch": [...]}})
  files/         the game files at their paths inside the game directory
  assets/        the asset objects, named by their path below assets/
  runtime/       the Java runtime as it is installed (executable bits taken from the files)

The release lands under {root}/v1/releases/{releaseId}/, the asset objects under
{root}/{first two hex digits}/{sha1}, and the signed channel pointer at
{root}/v1/channels/{channel}.json with {channel}.json.sig beside it. Sequences and release
numbers are kept in {root}/.publish/state.json (the CDN serves no dot folder).
"""

import copy
import datetime
import fcntl
import hashlib
import io
import json
import os
import shutil
import tarfile
import time
import urllib.parse
import zipfile
from pathlib import Path

from . import manifest_rules, signing
from .state import write_atomically

CHANNELS = ("stable", "beta")
ENVIRONMENTS = ("prod", "staging", "local")
BAD_MODES = {
    "wrong-hash": "the manifest gives a wrong SHA-256 for the first classpath file",
    "wrong-size": "the manifest gives the first classpath file one byte more than it has",
    "unsigned": "the signature file holds no signature",
    "other-key": "the pointer is signed with another key under the key id staging-1",
    "older-sequence": "the pointer's sequence is one below the highest published for the channel",
    "other-environment": "the pointer names another environment",
    "invalid-manifest": "the manifest lists a game file whose path leaves the game directory",
    "runtime-over-assets": "the runtime's root is the game's asset folder, which every runtime install would remove",
    "hostile-runtime": "the runtime archive holds a symbolic link",
    "hostile-runtime-traversal": "the runtime archive holds an entry whose path climbs out of the runtime",
    "macos-only-runtime": "the only runtime is for macos/aarch64, so a launcher on any other platform has none",
}
MACOS_AARCH64 = ("macos", "aarch64")


class PublishError(RuntimeError):
    pass


def _digest(path, name):
    h = hashlib.new(name)
    with open(path, "rb") as f:
        for piece in iter(lambda: f.read(1 << 20), b""):
            h.update(piece)
    return h.hexdigest()


def _regular_files(folder):
    """Relative POSIX paths of the regular files below folder (links followed), sorted."""
    found = []
    for dirpath, dirnames, filenames in os.walk(folder, followlinks=True):
        dirnames.sort()
        for name in filenames:
            full = Path(dirpath, name)
            if full.is_file():
                found.append(full.relative_to(folder).as_posix())
    return sorted(found)


class PublishState:
    def __init__(self, root):
        self.path = Path(root, ".publish", "state.json")
        self.data = {"channels": {}, "releases": 0}
        if self.path.exists():
            self.data = json.loads(self.path.read_text(encoding="utf-8"))

    def highest(self, key):
        return self.data["channels"].get(key, {}).get("highest", 0)

    def next_release_id(self):
        self.data["releases"] += 1
        day = datetime.datetime.now(datetime.timezone.utc).strftime("%Y.%m.%d")
        return "%s-%d" % (day, self.data["releases"])

    def record(self, key, sequence, release_id):
        entry = self.data["channels"].setdefault(key, {"highest": 0})
        entry["highest"] = max(entry["highest"], sequence)
        entry["current"] = {"sequence": sequence, "releaseId": release_id}

    def save(self):
        write_atomically(self.path, json.dumps(self.data, indent=2) + "\n")


def choose_sequence(state, key, bad, explicit):
    if explicit is not None:
        return explicit
    highest = state.highest(key)
    if bad == "older-sequence":
        if highest < 2:
            raise PublishError("older-sequence needs an earlier publication with a sequence of 2 or more")
        return highest - 1
    # Seconds since the epoch keep sequences growing even when a state folder is made afresh.
    return max(highest + 1, int(time.time()))


def _runtime_entries(src_runtime):
    entries = []
    for rel in _regular_files(src_runtime):
        full = src_runtime / rel
        entries.append({
            "path": rel,
            "full": full,
            "sha256": _digest(full, "sha256"),
            "size": full.stat().st_size,
            "executable": bool(full.stat().st_mode & 0o111),
        })
    return entries


def _parent_dirs(paths):
    dirs = set()
    for p in paths:
        parts = p.split("/")[:-1]
        for i in range(1, len(parts) + 1):
            dirs.add("/".join(parts[:i]))
    return sorted(dirs)


def _write_tar(target, prefix, entries, hostile):
    def name(rel):
        return prefix + "/" + rel if prefix else rel

    mtime = int(time.time())
    with tarfile.open(target, "w:gz", compresslevel=6, format=tarfile.PAX_FORMAT) as tar:
        if prefix:
            info = tarfile.TarInfo(prefix)
            info.type, info.mode, info.mtime = tarfile.DIRTYPE, 0o755, mtime
            tar.addfile(info)
        for d in _parent_dirs([e["path"] for e in entries]):
            info = tarfile.TarInfo(name(d))
            info.type, info.mode, info.mtime = tarfile.DIRTYPE, 0o755, mtime
            tar.addfile(info)
        if hostile == "hostile-runtime":
            info = tarfile.TarInfo(name("bin/java-helper"))
            info.type, info.linkname, info.mode, info.mtime = tarfile.SYMTYPE, "/etc/passwd", 0o777, mtime
            tar.addfile(info)
        elif hostile == "hostile-runtime-traversal":
            data = b"written outside the runtime\n"
            info = tarfile.TarInfo(name("../../escaped.txt"))
            info.size, info.mode, info.mtime = len(data), 0o644, mtime
            tar.addfile(info, io.BytesIO(data))
        for e in entries:
            info = tarfile.TarInfo(name(e["path"]))
            info.size, info.mtime = e["size"], mtime
            info.mode = 0o755 if e["executable"] else 0o644
            with open(e["full"], "rb") as f:
                tar.addfile(info, f)


def _write_zip(target, prefix, entries, hostile):
    def name(rel):
        return prefix + "/" + rel if prefix else rel

    def unix_info(entry_name, mode):
        info = zipfile.ZipInfo(entry_name, date_time=time.localtime()[:6])
        info.create_system = 3
        info.external_attr = mode << 16
        info.compress_type = zipfile.ZIP_DEFLATED
        return info

    with zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED) as z:
        if prefix:
            z.writestr(unix_info(prefix + "/", 0o40755), b"")
        for d in _parent_dirs([e["path"] for e in entries]):
            z.writestr(unix_info(name(d) + "/", 0o40755), b"")
        if hostile == "hostile-runtime":
            z.writestr(unix_info(name("bin/java-helper"), 0o120777), b"/etc/passwd")
        elif hostile == "hostile-runtime-traversal":
            z.writestr(unix_info(name("../../escaped.txt"), 0o100644), b"written outside the runtime\n")
        for e in entries:
            info = unix_info(name(e["path"]), 0o100755 if e["executable"] else 0o100644)
            with open(e["full"], "rb") as f, z.open(info, "w") as out:
                shutil.copyfileobj(f, out, 1 << 20)


def _runtime_archive(root, target, fmt, prefix, entries, hostile):
    """Packs the runtime, reusing an archive packed earlier from the same files: publishing the
    same source again then takes a copy instead of another compression run."""
    key = hashlib.sha256(json.dumps([fmt, prefix, hostile, [(e["path"], e["sha256"], e["executable"])
                                                         for e in entries]]).encode()).hexdigest()[:32]
    cached = Path(root, ".publish", "runtime-cache", "%s.%s" % (key, fmt))
    if not cached.exists():
        cached.parent.mkdir(parents=True, exist_ok=True)
        part = cached.with_name(cached.name + ".part")
        (_write_tar if fmt == "tar.gz" else _write_zip)(part, prefix, entries, hostile)
        os.replace(part, cached)
    shutil.copyfile(cached, target)


def _described_runtimes(desc, bad):
    described = desc.get("runtimes")
    if not described:
        raise PublishError("release.json lists no runtimes")
    pairs = [(r["os"], r["arch"]) for r in described]
    if len(set(pairs)) != len(pairs):
        raise PublishError("release.json lists two runtimes for one platform: %s" % pairs)
    if bad == "macos-only-runtime":
        described = [r for r in described if (r["os"], r["arch"]) == MACOS_AARCH64]
        if not described:
            raise PublishError("macos-only-runtime needs a macos/aarch64 runtime in release.json")
    return described


def _runtimes(root, src, tmp_dir, release_url, desc, runtime_format, bad):
    """Packs the runtime once per format and prefix and gives every platform's entry its own
    archive name; platforms that share the packed bytes share them by a hard link."""
    entries = _runtime_entries(src / "runtime")
    hostile = bad if bad in ("hostile-runtime", "hostile-runtime-traversal") else None
    (tmp_dir / "runtime").mkdir(parents=True, exist_ok=True)
    packed = {}
    runtimes = []
    for described in _described_runtimes(desc, bad):
        fmt = runtime_format or described.get("format", "tar.gz")
        prefix = described.get("archivePrefix", "")
        archive_name = "%s-%s.%s" % (described["os"], described["arch"], fmt)
        archive = tmp_dir / "runtime" / archive_name
        earlier = packed.get((fmt, prefix))
        if earlier is None:
            _runtime_archive(root, archive, fmt, prefix, entries, hostile)
            packed[(fmt, prefix)] = archive
        else:
            try:
                os.link(earlier, archive)
            except OSError:
                shutil.copyfile(earlier, archive)
        runtimes.append({
            "os": described["os"], "arch": described["arch"],
            "url": "%s/runtime/%s" % (release_url, archive_name),
            "sha256": _digest(archive, "sha256"), "size": archive.stat().st_size,
            "format": fmt, "archivePrefix": prefix, "root": described["root"], "java": described["java"],
            "files": [{"path": e["path"], "sha256": e["sha256"], "size": e["size"],
                       "executable": e["executable"]} for e in entries],
        })
    return runtimes


def _quote(path):
    return urllib.parse.quote(path, safe="/")


def build_release(src, root, base, release_id, runtime_format=None, bad=None):
    """Writes the release's files, asset objects, runtime archive and manifest; returns the manifest bytes."""
    src, root = Path(src), Path(root)
    if not manifest_rules.RELEASE_ID.fullmatch(release_id):
        raise PublishError("%r is not a release id (date with dots, a hyphen, a number)" % release_id)
    desc = json.loads((src / "release.json").read_text(encoding="utf-8"))
    release_dir = root / "v1" / "releases" / release_id
    if release_dir.exists():
        raise PublishError("release %s is already published" % release_id)
    tmp_dir = root / "v1" / "releases" / (".%s.tmp" % release_id)
    shutil.rmtree(tmp_dir, ignore_errors=True)
    tmp_dir.mkdir(parents=True)
    try:
        manifest_bytes = _build_into(src, root, base, release_id, desc, tmp_dir, runtime_format, bad)
    except BaseException:
        shutil.rmtree(tmp_dir, ignore_errors=True)
        raise
    os.replace(tmp_dir, release_dir)
    return manifest_bytes


def _build_into(src, root, base, release_id, desc, tmp_dir, runtime_format, bad):
    release_url = "%s/v1/releases/%s" % (base, release_id)

    platforms = desc.get("platforms", {})
    files = []
    for rel in _regular_files(src / "files"):
        target = tmp_dir / "files" / rel
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(src / "files" / rel, target)
        entry = {"path": rel, "url": "%s/files/%s" % (release_url, _quote(rel)),
                 "sha256": _digest(target, "sha256"), "size": target.stat().st_size}
        for key in ("os", "arch"):
            if key in platforms.get(rel, {}):
                entry[key] = platforms[rel][key]
        files.append(entry)

    objects = {}
    for rel in _regular_files(src / "assets"):
        full = src / "assets" / rel
        sha1 = _digest(full, "sha1")
        target = root / sha1[:2] / sha1
        if not target.exists():
            target.parent.mkdir(parents=True, exist_ok=True)
            part = target.with_name("." + sha1 + ".tmp")
            shutil.copyfile(full, part)
            os.replace(part, target)
        objects[rel] = {"hash": sha1, "size": full.stat().st_size}
    index_bytes = json.dumps({"objects": objects}, separators=(",", ":"), sort_keys=True).encode()
    asset_id = desc["assetIndex"]
    write_atomically(tmp_dir / "assets" / (asset_id + ".json"), index_bytes)

    runtimes = _runtimes(root, src, tmp_dir, release_url, desc, runtime_format, bad)

    manifest = {
        "schemaVersion": 1,
        "releaseId": release_id,
        "components": desc["components"],
        "files": files,
        "assets": {"id": asset_id, "url": "%s/assets/%s.json" % (release_url, asset_id),
                   "sha1": hashlib.sha1(index_bytes).hexdigest(), "size": len(index_bytes)},
        "runtimes": runtimes,
        "launch": desc["launch"],
        "managedDirs": desc["managedDirs"],
    }
    # A macos-only release is checked as a macos launcher sees it: wrong only for everyone else.
    checked_as = MACOS_AARCH64 if bad == "macos-only-runtime" else ()
    try:
        manifest_rules.validate(manifest, base, *checked_as)
    except (manifest_rules.Invalid, KeyError, TypeError) as e:
        raise PublishError("the launcher would refuse this release: %s" % e)
    manifest = _spoil_manifest(manifest, bad, release_url)
    manifest_bytes = (json.dumps(manifest, indent=2) + "\n").encode()
    write_atomically(tmp_dir / "manifest.json", manifest_bytes)
    return manifest_bytes


def _spoil_manifest(manifest, bad, release_url):
    if bad not in ("wrong-hash", "wrong-size", "invalid-manifest", "runtime-over-assets"):
        return manifest
    spoiled = copy.deepcopy(manifest)
    if bad == "runtime-over-assets":
        for runtime in spoiled["runtimes"]:
            runtime["root"] = "assets"
        return spoiled
    if bad == "invalid-manifest":
        spoiled["files"].append({"path": "mods/../../outside.jar", "url": release_url + "/files/outside.jar",
                                 "sha256": "0" * 64, "size": 1})
        return spoiled
    first = spoiled["launch"]["classpath"][0]
    entry = next(item for item in spoiled["files"] if item["path"] == first)
    if bad == "wrong-hash":
        entry["sha256"] = hashlib.sha256(b"not the published bytes").hexdigest()
    else:
        entry["size"] += 1
    return spoiled


def pointer_document(environment, channel, sequence, release_id, base, manifest_bytes):
    pointer = {
        "schemaVersion": 1,
        "environment": environment,
        "channel": channel,
        "sequence": sequence,
        "releaseId": release_id,
        "manifest": {
            "url": "%s/v1/releases/%s/manifest.json" % (base, release_id),
            "sha256": hashlib.sha256(manifest_bytes).hexdigest(),
            "size": len(manifest_bytes),
        },
    }
    return (json.dumps(pointer, indent=2) + "\n").encode()


def publish(src, root, base, key, channel, environment="staging", bad=None, runtime_format=None,
            sequence=None, release_id=None, other_key=None):
    """Publishes the folder as a new release and points the channel at it. Returns a summary."""
    if channel not in CHANNELS:
        raise PublishError("channel must be stable or beta")
    if bad is not None and bad not in BAD_MODES:
        raise PublishError("unknown bad release %s" % bad)
    base = base.rstrip("/")
    root = Path(root)
    (root / ".publish").mkdir(parents=True, exist_ok=True)
    with open(root / ".publish" / "lock", "w") as lock:
        # One publication at a time per CDN root: sequences and release numbers are read and raised.
        fcntl.flock(lock, fcntl.LOCK_EX)
        return _publish_locked(src, root, base, key, channel, environment, bad, runtime_format, sequence,
                               release_id, other_key)


def _publish_locked(src, root, base, key, channel, environment, bad, runtime_format, sequence, release_id,
                    other_key):
    state = PublishState(root)
    key_name = "%s/%s" % (environment, channel)
    seq = choose_sequence(state, key_name, bad, sequence)
    rid = release_id or state.next_release_id()
    manifest_bytes = build_release(src, root, base, rid, runtime_format, bad)

    pointer_env = environment
    if bad == "other-environment":
        pointer_env = "prod" if environment != "prod" else "staging"
    pointer = pointer_document(pointer_env, channel, seq, rid, base, manifest_bytes)
    if bad == "unsigned":
        signatures = []
    else:
        signer = other_key if bad == "other-key" else key
        signing.ensure_key(signer)
        signatures = [{"keyId": "staging-1" if environment == "staging" else "%s-1" % environment,
                       "sig": signing.sign_pointer(signer, pointer)}]
    sig_bytes = (json.dumps({"signatures": signatures}, indent=2) + "\n").encode()

    channels = root / "v1" / "channels"
    write_atomically(channels / (channel + ".json.sig"), sig_bytes)
    write_atomically(channels / (channel + ".json"), pointer)
    state.record(key_name, seq, rid)
    state.save()
    return {"channel": channel, "environment": pointer_env, "sequence": seq, "releaseId": rid,
            "bad": bad, "pointer": str(channels / (channel + ".json"))}

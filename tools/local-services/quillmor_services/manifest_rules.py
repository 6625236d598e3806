"""What a publishable release manifest looks like: the rules the launcher's validation applies.

The publishing tool runs these before it publishes, so a release that would be refused is never
published by accident (only on request, as a bad release).
"""

import re

from .state import host_platform

HEX64 = re.compile(r"[0-9a-f]{64}")
HEX40 = re.compile(r"[0-9a-f]{40}")
RELEASE_ID = re.compile(r"[0-9]{4}\.[0-9]{2}\.[0-9]{2}-[1-9][0-9]*")
MANAGED_DIR = re.compile(r"[A-Za-z0-9_-]+")
ASSET_ID = re.compile(r"[A-Za-z0-9._-]+")
RESERVED_STEMS = {"CON", "PRN", "AUX", "NUL"} | {"COM%d" % n for n in range(1, 10)} | {"LPT%d" % n for n in range(1, 10)}
PLACEHOLDERS = {"classpath", "auth_uuid", "assets_root", "game_directory", "launcher_version",
                "auth_player_name", "assets_index_name", "natives_directory"}


class Invalid(ValueError):
    pass


def is_relative_path(text):
    if not 1 <= len(text.encode("utf-8")) <= 512 or not text.isascii():
        return False
    for part in text.split("/"):
        if not part or part.endswith("."):
            return False
        if not (part[0].isalnum() or part[0] in "_+-"):
            return False
        if any(not (c.isalnum() or c in "._+-") for c in part[1:]):
            return False
        if part.split(".", 1)[0].upper() in RESERVED_STEMS:
            return False
    return True


def check_substitutions(value):
    rest = value
    while "${" in rest:
        start = rest.index("${")
        end = rest.find("}", start + 2)
        if end < 0:
            raise Invalid("unterminated substitution in %r" % value)
        if rest[start + 2:end] not in PLACEHOLDERS:
            raise Invalid("unknown substitution ${%s}" % rest[start + 2:end])
        rest = rest[end + 1:]


def applies(item, os_name, arch):
    return (item.get("os") is None or os_name in item["os"]) and (item.get("arch") is None or arch in item["arch"])


def check_url(url, base):
    if len(url.encode("utf-8")) > 2048 or not url.startswith(base + "/"):
        raise Invalid("URL is not allowed: %s" % url)


def check_runtime(runtime):
    if runtime["format"] not in ("tar.gz", "zip"):
        raise Invalid("runtime format %s" % runtime["format"])
    for key in ("root", "java"):
        if not is_relative_path(runtime[key]):
            raise Invalid("path %r" % runtime[key])
    prefix = runtime["archivePrefix"]
    if prefix and (len(prefix.encode()) > 256 or not is_relative_path(prefix)):
        raise Invalid("archivePrefix %r" % prefix)
    if not runtime["files"]:
        raise Invalid("runtime has no files")
    seen = set()
    for item in runtime["files"]:
        if not is_relative_path(item["path"]) or not HEX64.fullmatch(item["sha256"]):
            raise Invalid("runtime file %r" % item["path"])
        if item["path"].lower() in seen:
            raise Invalid("duplicate runtime path %s" % item["path"])
        seen.add(item["path"].lower())
    if runtime["java"] not in {item["path"] for item in runtime["files"]}:
        raise Invalid("runtime java is not in files")


def _at_or_below(inner, outer):
    return inner == outer or inner.startswith(outer + "/")


def validate(manifest, base, os_name=None, arch=None):
    """Raises Invalid with the first problem; the order follows the launcher's own. The platform
    is the launcher's (by default the one a launcher built here reports)."""
    if os_name is None or arch is None:
        host_os, host_arch = host_platform()
        os_name, arch = os_name or host_os, arch or host_arch
    if not RELEASE_ID.fullmatch(manifest["releaseId"]):
        raise Invalid("releaseId")
    if not manifest["managedDirs"]:
        raise Invalid("managedDirs is empty")
    for name in manifest["managedDirs"]:
        if not MANAGED_DIR.fullmatch(name):
            raise Invalid("managedDirs: %r" % name)
    for item in manifest["files"]:
        if not is_relative_path(item["path"]):
            raise Invalid("path %r" % item["path"])
        if not HEX64.fullmatch(item["sha256"]):
            raise Invalid("sha256 of %s" % item["path"])
        check_url(item["url"], base)
    assets = manifest["assets"]
    if not ASSET_ID.fullmatch(assets["id"]):
        raise Invalid("assets.id")
    if not HEX40.fullmatch(assets["sha1"]) or assets["size"] == 0:
        raise Invalid("assets.sha1")
    check_url(assets["url"], base)
    pairs = set()
    for runtime in manifest["runtimes"]:
        if (runtime["os"], runtime["arch"]) in pairs:
            raise Invalid("two runtimes for %s/%s" % (runtime["os"], runtime["arch"]))
        pairs.add((runtime["os"], runtime["arch"]))
        check_url(runtime["url"], base)
        if not HEX64.fullmatch(runtime["sha256"]):
            raise Invalid("sha256 of %s" % runtime["root"])
    mine = [r for r in manifest["runtimes"] if r["os"] == os_name and r["arch"] == arch]
    if not mine:
        raise Invalid("no runtime for %s/%s" % (os_name, arch))
    check_runtime(mine[0])
    lowered_root = mine[0]["root"].lower()
    for kept in ("assets", ".quillmor"):
        if _at_or_below(lowered_root, kept) or _at_or_below(kept, lowered_root):
            raise Invalid("%s is inside the runtime" % mine[0]["root"])
    for name in manifest["managedDirs"]:
        if _at_or_below(name.lower(), lowered_root):
            raise Invalid("%s is inside the runtime" % name)
    root = lowered_root + "/"
    seen = set()
    for item in manifest["files"]:
        if not applies(item, os_name, arch):
            continue
        lowered = item["path"].lower()
        if lowered.startswith(root) or lowered == lowered_root:
            raise Invalid("%s is inside the runtime" % item["path"])
        if _at_or_below(lowered_root, lowered):
            raise Invalid("runtime root %s is inside %s" % (mine[0]["root"], item["path"]))
        if lowered in seen:
            raise Invalid("duplicate path %s" % item["path"])
        seen.add(lowered)
    launch = manifest["launch"]
    if not launch["mainClass"] or not launch["classpath"]:
        raise Invalid("launch")
    paths = {item["path"] for item in manifest["files"]}
    for entry in launch["classpath"]:
        if entry not in paths:
            raise Invalid("classpath entry %s is not in files" % entry)
    for argument in launch["jvmArgs"] + launch["gameArgs"]:
        if len(argument["value"].encode("utf-8")) > 1024:
            raise Invalid("launch argument is too long")
        check_substitutions(argument["value"])

"""The demo release: a small Java runtime made with jlink and a tiny game that really runs here.

The runtime and the game are this machine's and are listed for the platform a launcher built here
reports, so the launcher can start them end to end. The same runtime is listed for "macos"/"aarch64"
as well, so a release carries runtimes for platforms other than the launcher's and a launcher on
either one finds its own. The per-platform files and arguments come for Linux and macos alike: a
natives jar for the other processor of each system, which only the arch filter leaves out, and a
JVM argument for each system, which only that system's launcher passes.
"""

import hashlib
import json
import random
import shutil
import subprocess
import zipfile
from pathlib import Path

from .state import TOOL_DIR, host_platform

GAME_SOURCES = TOOL_DIR / "demo-game"
RUNTIME_MODULES = "java.base,jdk.unsupported"
GAME_JAR = "versions/demo/demo.jar"
NET_JAR = "libraries/com/quillmor/demo/demo-net/1.0/demo-net-1.0.jar"
MOD_JAR = "mods/quillmor-demo-0.1.0.jar"
MACOS_AARCH64 = ("macos", "aarch64")


class DemoError(RuntimeError):
    pass


def _other_arch(arch):
    return "aarch64" if arch == "x86_64" else "x86_64"


def _natives_jar(os_name, arch):
    return "libraries/com/quillmor/demo/demo-natives/1.0/demo-natives-1.0-%s-%s.jar" % (os_name, arch)


def other_arch_jars():
    """Natives for the other processor of each platform's own system: its os matches, its arch
    does not, so only the arch filter keeps it out."""
    host_os, host_arch = host_platform()
    pairs = [("macos", _other_arch("aarch64"))]
    if host_os != "macos":
        pairs.append((host_os, _other_arch(host_arch)))
    return {_natives_jar(os_name, arch): {"os": [os_name], "arch": [arch]} for os_name, arch in pairs}


def runtime_platforms():
    """The host's platform first (the runtime really runs here), then macos/aarch64."""
    host = host_platform()
    return [host] + ([MACOS_AARCH64] if host != MACOS_AARCH64 else [])


def jdk_home():
    jlink = shutil.which("jlink")
    if jlink is None:
        raise DemoError("jlink not found: install default-jdk-headless")
    return Path(jlink).resolve().parent.parent


def java_feature_version(home):
    for line in (home / "release").read_text(encoding="utf-8").splitlines():
        if line.startswith("JAVA_VERSION="):
            return line.split("=", 1)[1].strip('"').split(".")[0]
    raise DemoError("cannot read the JDK version from %s/release" % home)


def _run(*args):
    result = subprocess.run([str(a) for a in args], capture_output=True, text=True)
    if result.returncode != 0:
        raise DemoError("%s failed:\n%s%s" % (Path(str(args[0])).name, result.stdout, result.stderr))


def _build_id(home):
    h = hashlib.sha256((home / "release").read_bytes())
    for source in sorted(GAME_SOURCES.rglob("*.java")):
        h.update(source.relative_to(GAME_SOURCES).as_posix().encode())
        h.update(source.read_bytes())
    h.update(Path(__file__).read_bytes())
    h.update(repr(host_platform()).encode())  # a state folder carried to another machine is rebuilt
    return h.hexdigest()[:16]


def _jar(home, target, classes):
    target.parent.mkdir(parents=True, exist_ok=True)
    _run(home / "bin" / "jar", "--create", "--file", target, "-C", classes, ".")


def _compile(home, work, files):
    net_classes, game_classes = work / "classes-net", work / "classes-game"
    _run(home / "bin" / "javac", "-nowarn", "-d", net_classes,
         *sorted((GAME_SOURCES / "lib").rglob("*.java")))
    _run(home / "bin" / "javac", "-nowarn", "-cp", net_classes, "-d", game_classes,
         *sorted((GAME_SOURCES / "game").rglob("*.java")))
    _jar(home, files / NET_JAR, net_classes)
    _jar(home, files / GAME_JAR, game_classes)


def _plain_zip(target, entries):
    target.parent.mkdir(parents=True, exist_ok=True)
    with zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in entries.items():
            z.writestr(name, data)


def _assets(folder):
    rng = random.Random(17)
    stone = rng.randbytes(1536)
    assets = {
        "minecraft/lang/en_us.json": json.dumps({"demo.title": "Quillmor demo"}).encode(),
        "minecraft/sounds/ambient/cave/cave1.ogg": rng.randbytes(48 * 1024),
        "minecraft/textures/block/stone.png": stone,
        "minecraft/textures/block/stone_copy.png": stone,
        "icons/icon_16x16.png": rng.randbytes(600),
        "pack.mcmeta": b'{"pack":{"pack_format":34,"description":"Quillmor demo"}}\n',
    }
    for name, data in assets.items():
        path = folder / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)


def _description(java):
    def args(*values):
        return [{"value": v} for v in values]

    other_arch = other_arch_jars()
    host_os = host_platform()[0]
    platform_args = [{"value": "-Dquillmor.demo.platform=%s" % name, "os": [name]}
                     for name in dict.fromkeys(["macos", host_os, "windows"])]
    return {
        "components": {"minecraft": "1.21.1", "fabricLoader": "0.16.5", "fabricApi": "0.105.0+1.21.1",
                       "mod": "0.1.0", "java": java},
        "managedDirs": ["libraries", "mods", "versions"],
        "assetIndex": "17",
        "platforms": other_arch,
        "launch": {
            "mainClass": "com.quillmor.demo.Game",
            "classpath": [NET_JAR, *other_arch, GAME_JAR],
            "jvmArgs": args("-Djava.library.path=${natives_directory}",
                            "-Dquillmor.launcher.version=${launcher_version}")
                       + platform_args
                       + args("-cp", "${classpath}"),
            "gameArgs": args("--username", "${auth_player_name}", "--uuid", "${auth_uuid}",
                             "--gameDir", "${game_directory}", "--assetsDir", "${assets_root}",
                             "--assetIndex", "${assets_index_name}"),
        },
        "runtimes": [{"os": os_name, "arch": arch, "format": "tar.gz", "archivePrefix": "jdk-%s-runtime" % java,
                      "root": "runtime/java-%s" % java, "java": "bin/java"}
                     for os_name, arch in runtime_platforms()],
    }


def ensure_demo_source(demo_dir):
    """Builds the demo release source folder once (again when its sources change); returns it and its build id."""
    home = jdk_home()
    build_id = _build_id(home)
    src = Path(demo_dir) / "src"
    marker = Path(demo_dir) / "build-id"
    if marker.exists() and marker.read_text().strip() == build_id and (src / "release.json").exists():
        return src, build_id
    work = Path(demo_dir) / "work"
    for folder in (src, work):
        shutil.rmtree(folder, ignore_errors=True)
    work.mkdir(parents=True)
    java = java_feature_version(home)
    _run(home / "bin" / "jlink", "--add-modules", RUNTIME_MODULES, "--strip-debug", "--no-man-pages",
         "--no-header-files", "--compress=2", "--output", src / "runtime")
    files = src / "files"
    _compile(home, work, files)
    for jar in other_arch_jars():
        _plain_zip(files / jar, {"README": "natives for another processor\n"})
    _plain_zip(files / MOD_JAR, {"fabric.mod.json": json.dumps({"schemaVersion": 1, "id": "quillmor",
                                                                "version": "0.1.0"})})
    _assets(src / "assets")
    (src / "release.json").write_text(json.dumps(_description(java), indent=2) + "\n", encoding="utf-8")
    shutil.rmtree(work, ignore_errors=True)
    marker.write_text(build_id + "\n")
    return src, build_id

"""A synthetic release source folder with the shape of a real game version, for benchmarks.

At scale 1.0: about 4,600 asset objects with a median near 10 KB, most under 16 KiB and a tail
of large sound files up to 2 MiB; about 100 libraries (and four for other platforms, which a
launcher on this machine's platform or on macos/aarch64 skips); a 30 MB client jar; two mods; a
runtime of about 50 MB, listed for this machine's platform and for macos/aarch64. A smaller scale shrinks
counts and sizes alike. The contents are pseudo-random bytes from the seed (so they do not
compress), and the runtime does not run: the folder is for moving and checking bytes only.
"""

import json
import math
import random
from pathlib import Path

from .state import host_platform

KIB, MIB = 1024, 1024 * 1024


def _write(path, data):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(data)


def _log_uniform(rng, low, high):
    return int(math.exp(rng.uniform(math.log(low), math.log(high))))


def _small_asset_size(rng):
    while True:
        size = int(rng.lognormvariate(math.log(10300), 0.45))
        if 64 <= size < 16 * KIB:
            return size


def _assets(rng, folder, scale):
    count = max(4, round(4600 * scale))
    sounds = max(1, count // 10)
    written = []
    for i in range(count):
        if i < sounds:
            name = "minecraft/sounds/ambient/sound_%04d.ogg" % i
            size = max(16 * KIB, int(_log_uniform(rng, 16 * KIB, 2 * MIB) * min(1.0, scale * 4)))
        else:
            name = "minecraft/textures/block/texture_%04d.png" % i
            size = _small_asset_size(rng)
        # About one object in a hundred shares its bytes with an earlier one, as real indexes do.
        if written and rng.random() < 0.01:
            data = (folder / written[rng.randrange(len(written))]).read_bytes()
        else:
            data = rng.randbytes(size)
        _write(folder / name, data)
        written.append(name)
    return count


def _libraries(rng, files, scale):
    count = max(1, round(100 * scale))
    paths = []
    for i in range(count):
        path = "libraries/org/synthetic/lib%03d/1.0/lib%03d-1.0.jar" % (i, i)
        _write(files / path, rng.randbytes(max(KIB, int(_log_uniform(rng, 8 * KIB, 3 * MIB) * min(1.0, scale * 4)))))
        paths.append(path)
    others = {}
    # Windows, Linux on another processor than the host's, macos on Intel (twice): none is for the
    # host's platform or for macos/aarch64, so both launchers download the same files.
    linux_arch = "aarch64" if host_platform() == ("linux", "x86_64") else "x86_64"
    for i, (os_name, arch) in enumerate([("windows", None), ("linux", linux_arch), ("macos", "x86_64"),
                                         ("macos", "x86_64")]):
        path = "libraries/org/synthetic/natives%d/1.0/natives%d-1.0.jar" % (i, i)
        _write(files / path, rng.randbytes(64 * KIB))
        others[path] = {"os": [os_name]} if arch is None else {"os": [os_name], "arch": [arch]}
    return paths, others


def _runtime(rng, folder, scale):
    def sized(n):
        return max(KIB, int(n * scale))

    entries = {"bin/java": 16 * KIB, "bin/keytool": 16 * KIB, "lib/modules": sized(35 * MIB),
               "lib/server/libjvm.so": sized(12 * MIB), "release": 1 * KIB}
    for i in range(20):
        entries["lib/libnative%02d.so" % i] = sized(96 * KIB)
    for i in range(40):
        entries["legal/java.base/notice%02d.md" % i] = 2 * KIB
    for i in range(10):
        entries["conf/security/policy%02d.policy" % i] = 4 * KIB
    for name, size in entries.items():
        _write(folder / name, rng.randbytes(size))
        if name.startswith("bin/"):
            (folder / name).chmod(0o755)
    return len(entries)


def generate(out, scale=1.0, seed=1):
    if scale <= 0:
        raise ValueError("scale must be positive")
    out = Path(out)
    if out.exists() and any(out.iterdir()):
        raise RuntimeError("%s is not empty" % out)
    rng = random.Random(seed)
    files = out / "files"
    assets = _assets(rng, out / "assets", scale)
    libraries, others = _libraries(rng, files, scale)
    client = "versions/1.21.1/1.21.1.jar"
    _write(files / client, rng.randbytes(max(KIB, int(30_000_000 * scale))))
    _write(files / "mods/fabric-api-0.105.0.jar", rng.randbytes(max(KIB, int(2 * MIB * scale))))
    _write(files / "mods/quillmor-0.1.0.jar", rng.randbytes(max(KIB, int(512 * KIB * scale))))
    runtime_files = _runtime(rng, out / "runtime", scale)
    description = {
        "components": {"minecraft": "1.21.1", "fabricLoader": "0.16.5", "fabricApi": "0.105.0+1.21.1",
                       "mod": "0.1.0", "java": "21"},
        "managedDirs": ["libraries", "mods", "versions"],
        "assetIndex": "17",
        "platforms": others,
        "launch": {"mainClass": "net.minecraft.client.main.Main", "classpath": libraries + [client],
                   "jvmArgs": [{"value": "-Djava.library.path=${natives_directory}"}, {"value": "-cp"},
                               {"value": "${classpath}"}],
                   "gameArgs": [{"value": "--gameDir"}, {"value": "${game_directory}"},
                                {"value": "--assetsDir"}, {"value": "${assets_root}"},
                                {"value": "--assetIndex"}, {"value": "${assets_index_name}"}]},
        "runtimes": [{"os": os_name, "arch": arch, "format": "tar.gz", "archivePrefix": "jdk-21",
                      "root": "runtime/java-21", "java": "bin/java"}
                     for os_name, arch in dict.fromkeys([host_platform(), ("macos", "aarch64")])],
    }
    (out / "release.json").write_text(json.dumps(description, indent=2) + "\n")
    total = sum(p.stat().st_size for p in out.rglob("*") if p.is_file())
    return {"out": str(out), "scale": scale, "assets": assets, "libraries": len(libraries) + len(others),
            "runtimeFiles": runtime_files, "bytes": total}

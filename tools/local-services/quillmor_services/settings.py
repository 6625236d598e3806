"""Run-time settings of the web API that tests change through the admin interface."""

import copy
import threading

from .state import launcher_version

ACCOUNT_ID = "6f1c1a52-2c1a-4a4e-9f57-1d2e3f4a5b6c"


def defaults():
    return {
        "tokens": {"access_expires_in": 3600, "refresh_expires_in": 30 * 24 * 3600, "code_expires_in": 600},
        "account": {"id": ACCOUNT_ID, "email": "player@example.test", "emailVerified": True,
                    "accessLevel": "beta", "locale": "en"},
        "status": {"maintenance": {"active": False}, "playersOnline": 42,
                   "minLauncherVersion": "0.1.0", "latestLauncherVersion": launcher_version()},
        "launch": {"server": {"host": "play.demo.test", "port": 25565}},
        "ticket": {"lifetime": 30},
    }


class SettingsError(ValueError):
    pass


def _merge(target, changes, where=""):
    for key, value in changes.items():
        if key not in target:
            raise SettingsError("unknown setting %s%s" % (where, key))
        if isinstance(target[key], dict) and isinstance(value, dict) and key not in ("status", "server"):
            _merge(target[key], value, where + key + ".")
        else:
            target[key] = value


class Settings:
    def __init__(self):
        self._lock = threading.Lock()
        self._values = defaults()

    def get(self, section, key=None):
        with self._lock:
            value = self._values[section] if key is None else self._values[section][key]
            return copy.deepcopy(value)

    def update(self, changes):
        if not isinstance(changes, dict):
            raise SettingsError("settings are a JSON object")
        with self._lock:
            merged = copy.deepcopy(self._values)
            _merge(merged, changes)
            self._values = merged

    def reset(self):
        with self._lock:
            self._values = defaults()

    def describe(self):
        with self._lock:
            return copy.deepcopy(self._values)

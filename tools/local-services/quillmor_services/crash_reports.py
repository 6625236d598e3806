"""POST /game/crash-reports: a multipart upload of a crash-report archive with the run's versions,
the launcher's description and an optional comment. Every accepted upload is stored with its parts
under the state folder's crash-reports/{id}/ (crash-report.zip and report.json), where the admin
interface finds it. Statuses: 201 {"reportId"}; 401 without a valid token; 400 for a body that is
not a multipart form; 413 "crash_report_too_large" for an archive over 10 MiB; 422
"validation_failed" for missing or malformed parts. The shared fault rules (respond with 413,
unauthorized with times 1, stall) apply to this path like any other."""

import datetime
import hashlib
import io
import json
import uuid
import zipfile

from .forms import FormError, parse_multipart
from .state import write_atomically

MAX_CRASH_ARCHIVE = 10 * 1024 * 1024
MAX_COMMENT = 2000


def _crash_parts(h):
    parts = parse_multipart(h.headers.get("Content-Type"), h.body)
    by_name = {}
    for part in parts:
        if part.name in by_name:
            raise FormError("part %s given twice" % part.name)
        by_name[part.name] = part
    h.extra["parts"] = [p.name for p in parts]
    return parts, by_name


def _crash_field_errors(by_name):
    errors = []
    archive = by_name.get("file")
    if archive is None or archive.filename is None:
        errors.append({"field": "file", "code": "required"})
    else:
        try:
            with zipfile.ZipFile(io.BytesIO(archive.data)) as z:
                if z.testzip() is not None:
                    raise zipfile.BadZipFile("damaged entry")
        except zipfile.BadZipFile:
            errors.append({"field": "file", "code": "invalid"})
    for name in ("gameVersion", "modVersion"):
        if name not in by_name or not by_name[name].data:
            errors.append({"field": name, "code": "required"})
    try:
        launcher = json.loads(by_name["launcher"].data.decode("utf-8")) if "launcher" in by_name else None
    except (UnicodeDecodeError, json.JSONDecodeError):
        launcher = None
    if not isinstance(launcher, dict) or not all(isinstance(launcher.get(k), str)
                                                 for k in ("version", "os", "arch", "channel")):
        errors.append({"field": "launcher", "code": "invalid"})
    if "comment" in by_name:
        try:
            if len(by_name["comment"].data.decode("utf-8")) > MAX_COMMENT:
                errors.append({"field": "comment", "code": "too_long"})
        except UnicodeDecodeError:
            errors.append({"field": "comment", "code": "invalid"})
    return errors


def game_crash_reports(h):
    account = h.account()
    if account is None:
        return
    try:
        parts, by_name = _crash_parts(h)
    except FormError as e:
        h.extra["reason"] = str(e)
        h.send_problem(400, "validation_failed", [{"field": "body", "code": "invalid"}])
        return
    if "file" in by_name and len(by_name["file"].data) > MAX_CRASH_ARCHIVE:
        h.send_problem(413, "crash_report_too_large")
        return
    errors = _crash_field_errors(by_name)
    if errors:
        h.send_problem(422, "validation_failed", errors)
        return
    report_id = str(uuid.uuid4())
    archive = by_name["file"]
    with zipfile.ZipFile(io.BytesIO(archive.data)) as z:
        entries = [{"name": i.filename, "size": i.file_size, "method": i.compress_type} for i in z.infolist()]
    record = {
        "reportId": report_id,
        "account": account["id"],
        "received": datetime.datetime.now(datetime.timezone.utc).isoformat(timespec="seconds"),
        "parts": [{"name": p.name, "filename": p.filename, "contentType": p.content_type, "size": len(p.data)}
                  for p in parts],
        "gameVersion": by_name["gameVersion"].data.decode("utf-8", "replace"),
        "modVersion": by_name["modVersion"].data.decode("utf-8", "replace"),
        "launcher": json.loads(by_name["launcher"].data.decode("utf-8")),
        "comment": by_name["comment"].data.decode("utf-8") if "comment" in by_name else None,
        "archive": {"size": len(archive.data), "sha256": hashlib.sha256(archive.data).hexdigest(),
                    "entries": entries},
    }
    folder = h.app.state.crash_reports / report_id
    write_atomically(folder / "crash-report.zip", archive.data)
    write_atomically(folder / "report.json", json.dumps(record, indent=2, ensure_ascii=False) + "\n")
    h.extra["report"] = report_id
    h.send_json(201, {"reportId": report_id})

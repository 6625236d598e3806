"""The admin interface for tests, on the web API's port under /internal/ (outside the API base,
where the launcher never sends anything). Every call needs the header X-Admin-Token with the
token from the state folder's admin.token.

  GET    /internal/ping
  GET    /internal/faults                 the active fault rules
  POST   /internal/faults                 add one rule (object) or several (array)
  DELETE /internal/faults                 remove every rule
  DELETE /internal/faults/{id}            remove one rule
  GET    /internal/settings               the web API's run-time settings
  POST   /internal/settings               merge changes into them
  POST   /internal/reset                  no faults, default settings
  GET    /internal/tokens                 tokens by fingerprint with their states
  GET    /internal/crash-reports          every stored crash report
  GET    /internal/crash-reports/{id}/file   the stored archive
"""

import hmac
import json

from .faults import FaultError
from .forms import FormError, parse_json
from .settings import SettingsError


def _document(h):
    if not h.body:
        return {}
    return parse_json(h.body)


def _reports(h):
    folder = h.app.state.crash_reports
    if not folder.exists():
        return []
    found = []
    for report in folder.glob("*/report.json"):
        found.append(json.loads(report.read_text(encoding="utf-8")))
    return sorted(found, key=lambda r: r["received"])


def handle(h):
    token = h.headers.get("X-Admin-Token", "")
    if not hmac.compare_digest(token.encode(), h.app.admin_token.encode()):
        h.send_problem(403, "forbidden")
        return
    path, method = h.url_path, h.command
    try:
        if path == "/internal/ping" and method == "GET":
            h.send_json(200, {"ok": True, "ports": h.app.ports})
        elif path == "/internal/faults" and method == "GET":
            h.send_json(200, {"faults": h.app.faults.describe()})
        elif path == "/internal/faults" and method == "POST":
            document = _document(h)
            rules_given = document if isinstance(document, list) else [document]
            rules = [h.app.faults.add(rule, h.app.auth.latest_access) for rule in rules_given]
            h.send_json(201, {"ids": [r.id for r in rules]})
        elif path == "/internal/faults" and method == "DELETE":
            h.app.faults.clear()
            h.send_json(200, {"faults": []})
        elif path.startswith("/internal/faults/") and method == "DELETE":
            rule_id = path.rsplit("/", 1)[1]
            if rule_id.isdigit() and h.app.faults.remove(int(rule_id)):
                h.send_json(200, {"removed": int(rule_id)})
            else:
                h.send_problem(404, "not_found")
        elif path == "/internal/settings" and method == "GET":
            h.send_json(200, h.app.settings.describe())
        elif path == "/internal/settings" and method == "POST":
            h.app.settings.update(_document(h))
            h.send_json(200, h.app.settings.describe())
        elif path == "/internal/reset" and method == "POST":
            h.app.faults.clear()
            h.app.settings.reset()
            h.send_json(200, {"ok": True})
        elif path == "/internal/tokens" and method == "GET":
            h.send_json(200, h.app.auth.describe())
        elif path == "/internal/crash-reports" and method == "GET":
            h.send_json(200, {"reports": _reports(h)})
        elif path.startswith("/internal/crash-reports/") and path.endswith("/file") and method == "GET":
            report_id = path.split("/")[3]
            archive = h.app.state.crash_reports / report_id / "crash-report.zip"
            if "/" in report_id or report_id.startswith(".") or not archive.is_file():
                h.send_problem(404, "not_found")
            else:
                h.send(200, [("Content-Type", "application/zip")], archive.read_bytes())
        else:
            h.send_problem(404, "not_found")
    except (FaultError, SettingsError, FormError) as e:
        h.send_json(400, {"code": "invalid_request", "message": str(e)})

import hashlib
import json
import time
import unittest

from .support import services


class CdnTest(unittest.TestCase):
    """Byte ranges and every fault mode, seen from a client on the wire."""

    @classmethod
    def setUpClass(cls):
        cls.s = services()
        pointer = json.loads(cls.s.request("cdn", "GET", "/v1/channels/stable.json").body)
        manifest = json.loads(cls.s.request("cdn", "GET", pointer["manifest"]["url"][len(cls.s.cdn):]).body)
        runtime = manifest["runtimes"][0]
        cls.path = runtime["url"][len(cls.s.cdn):]
        cls.size = runtime["size"]
        cls.sha256 = runtime["sha256"]
        cls.whole = cls.s.request("cdn", "GET", cls.path).body

    def setUp(self):
        self.s.reset()

    tearDown = setUp

    def test_the_whole_file_and_byte_ranges(self):
        self.assertEqual((len(self.whole), hashlib.sha256(self.whole).hexdigest()), (self.size, self.sha256))
        size = self.size
        cases = [("bytes=100-", 206, "bytes 100-%d/%d" % (size - 1, size), self.whole[100:]),
                 ("bytes=10-19", 206, "bytes 10-19/%d" % size, self.whole[10:20]),
                 ("bytes=-5", 206, "bytes %d-%d/%d" % (size - 5, size - 1, size), self.whole[-5:]),
                 ("bytes=%d-" % (size - 1), 206, "bytes %d-%d/%d" % (size - 1, size - 1, size), self.whole[-1:]),
                 ("bytes=%d-" % size, 416, "bytes */%d" % size, b""),
                 ("bytes=0-1,5-6", 200, None, self.whole)]
        for value, status, content_range, body in cases:
            with self.subTest(range=value):
                answer = self.s.request("cdn", "GET", self.path, headers={"Range": value})
                self.assertEqual(answer.status, status)
                self.assertEqual(answer.header("content-range"), content_range)
                self.assertEqual(answer.body, body)
                self.assertEqual(int(answer.header("content-length")), len(body))

    def test_names_outside_the_published_files_are_not_served(self):
        for path in ("/.publish/state.json", "/v1/../../etc/passwd", "/v1/channels/nothing.json",
                     "/v1/%2e%2e/%2e%2e/etc/passwd"):
            with self.subTest(path=path):
                self.assertEqual(self.s.request("cdn", "GET", path).status, 404)

    def test_cache_busting_query_reaches_the_same_pointer_and_is_logged(self):
        # Told apart by their User-Agent: an earlier test's request may be logged late, when its
        # answer ends.
        mark = self.s.log_mark()
        mine = {"User-Agent": "cache-busting-test"}
        plain = self.s.request("cdn", "GET", "/v1/channels/stable.json", headers=mine)
        busted = self.s.request("cdn", "GET", "/v1/channels/stable.json?r=abc", headers=mine)
        self.assertEqual(plain.body, busted.body)
        mine = lambda entries: [r for r in entries if r["headers"].get("user-agent") == "cache-busting-test"]
        logged = mine(self.s.requests_until(mark, lambda entries: len(mine(entries)) >= 2))
        self.assertEqual([r["query"] for r in logged], ["", "r=abc"])

    def test_throttle_paces_the_body(self):
        self.s.fault(service="cdn", path=self.path, fault="throttle", rate=200_000)
        began = time.monotonic()
        answer = self.s.request("cdn", "GET", self.path, headers={"Range": "bytes=0-399999"})
        elapsed = time.monotonic() - began
        self.assertEqual(answer.body, self.whole[:400_000])
        self.assertGreater(elapsed, 1.0, "400 kB at 200 kB/s cannot arrive in under a second")

    def test_drop_ends_the_connection_after_n_body_bytes(self):
        self.s.fault(service="cdn", path=self.path, fault="drop", after=1000, times=1)
        answer, ended = self.s.raw("cdn", "GET", self.path)
        self.assertEqual(answer.status, 200)
        self.assertEqual(int(answer.header("content-length")), self.size)
        self.assertEqual(answer.body, self.whole[:1000])
        self.assertIn(ended, ("closed", "reset"))
        self.assertEqual(self.s.request("cdn", "GET", self.path).body, self.whole, "times=1 applies once")

    def test_stall_sends_nothing_while_it_lasts(self):
        self.s.fault(service="cdn", path=self.path, fault="stall", after=500, seconds=60, times=1)
        answer, ended = self.s.raw("cdn", "GET", self.path, stop_after=500, quiet_for=1.5)
        self.assertEqual(ended, "quiet", "nothing follows the first 500 bytes while the stall lasts")
        self.assertEqual(answer.body, self.whole[:500])

    def test_a_short_stall_goes_on_with_the_rest_of_the_body(self):
        self.s.fault(service="cdn", path=self.path, fault="stall", after=500, seconds=0.3, times=1)
        answer, ended = self.s.raw("cdn", "GET", self.path)
        self.assertEqual(answer.body, self.whole)

    def test_stall_before_the_head(self):
        self.s.fault(service="cdn", path=self.path, fault="stall", before_head=True, seconds=60, times=1)
        answer, ended = self.s.raw("cdn", "GET", self.path, read_timeout=1.5)
        self.assertEqual((answer.status, ended), (None, "timeout"))

    def test_ignore_range_answers_the_whole_file(self):
        self.s.fault(service="cdn", path=self.path, fault="ignore_range")
        answer = self.s.request("cdn", "GET", self.path, headers={"Range": "bytes=100-"})
        self.assertEqual((answer.status, answer.header("content-range"), answer.body), (200, None, self.whole))

    def test_wrong_content_range(self):
        size = self.size
        self.s.fault(service="cdn", path=self.path, fault="wrong_content_range")
        ranged = self.s.request("cdn", "GET", self.path, headers={"Range": "bytes=100-"})
        self.assertEqual(ranged.status, 206)
        self.assertEqual(ranged.header("content-range"), "bytes 100-%d/%d" % (size - 2, size))
        self.assertEqual(ranged.body, self.whole[100:])
        plain = self.s.request("cdn", "GET", self.path)
        self.assertEqual((plain.status, plain.header("content-range")), (206, "bytes 0-%d/%d" % (size - 1, size)))
        self.s.reset()
        self.s.fault(service="cdn", path=self.path, fault="wrong_content_range", value="bytes 100-199/*")
        custom = self.s.request("cdn", "GET", self.path, headers={"Range": "bytes=100-"})
        self.assertEqual(custom.header("content-range"), "bytes 100-199/*")

    def test_flip_byte_changes_exactly_one_byte(self):
        self.s.fault(service="cdn", path=self.path, fault="flip_byte", offset=70_000)
        body = self.s.request("cdn", "GET", self.path).body
        self.assertEqual(len(body), self.size)
        self.assertEqual([i for i in range(len(body)) if body[i] != self.whole[i]], [70_000])

    def test_oversize_sends_more_than_the_file(self):
        self.s.fault(service="cdn", path=self.path, fault="oversize", extra=3)
        answer = self.s.request("cdn", "GET", self.path, headers={"Range": "bytes=100-"})
        self.assertEqual(int(answer.header("content-length")), self.size - 100 + 3)
        self.assertEqual(answer.body[:-3], self.whole[100:])
        self.s.reset()
        self.s.fault(service="cdn", path=self.path, fault="oversize", extra=3, chunked=True)
        chunked = self.s.request("cdn", "GET", self.path)
        self.assertEqual(chunked.header("transfer-encoding"), "chunked")
        self.assertIsNone(chunked.header("content-length"))
        self.assertEqual(len(chunked.body), self.size + 3)

    def test_answers_that_replace_the_normal_one(self):
        cases = [({"fault": "server_error", "status": 502}, 502, {}, {"code": "internal_error"}),
                 ({"fault": "rate_limited", "retry_after": 7}, 429, {"retry-after": "7"}, {"code": "rate_limited"}),
                 ({"fault": "respond", "status": 404, "body": "gone"}, 404, {}, None),
                 ({"fault": "redirect", "location": "https://example.test/elsewhere"}, 302,
                  {"location": "https://example.test/elsewhere"}, None)]
        for rule, status, headers, problem in cases:
            with self.subTest(fault=rule["fault"]):
                self.s.reset()
                self.s.fault(service="cdn", path="/v1/channels/*", **rule)
                answer = self.s.request("cdn", "GET", "/v1/channels/stable.json")
                self.assertEqual(answer.status, status)
                for name, value in headers.items():
                    self.assertEqual(answer.header(name), value)
                if problem is not None:
                    self.assertEqual(answer.json(), problem)
        self.s.reset()
        self.s.fault(service="cdn", path="/v1/channels/stable.json", fault="redirect")
        loop = self.s.request("cdn", "GET", "/v1/channels/stable.json?r=1")
        self.assertEqual((loop.status, loop.header("location")), (302, "/v1/channels/stable.json?r=1"))

    def test_rules_match_by_service_method_path_and_query_and_count_down(self):
        self.s.fault(service="api", path="/v1/channels/*", fault="server_error")
        self.s.fault(service="cdn", method="HEAD", path="/v1/channels/*", fault="server_error")
        self.s.fault(service="cdn", path="/v1/channels/*.sig", query="r=*", fault="server_error", times=2)
        get = lambda path: self.s.request("cdn", "GET", path).status
        self.assertEqual(get("/v1/channels/stable.json"), 200)
        self.assertEqual(get("/v1/channels/stable.json.sig"), 200)
        self.assertEqual([get("/v1/channels/stable.json.sig?r=x") for _ in range(3)], [503, 503, 200])
        self.assertEqual(self.s.request("cdn", "HEAD", "/v1/channels/stable.json").status, 503)
        mark = self.s.log_mark()
        self.s.fault(service="cdn", path=self.path, fault="flip_byte")
        self.s.request("cdn", "GET", self.path)
        mine = lambda entries: [r for r in entries if r["path"] == self.path]
        logged = mine(self.s.requests_until(mark, lambda entries: len(mine(entries)) >= 1))
        self.assertTrue(logged)
        self.assertEqual(logged[-1]["fault"], "flip_byte")

    def test_unknown_faults_are_refused(self):
        for rule in ({"fault": "explode"}, {"fault": "throttle"}, {"fault": "drop", "after": "x"},
                     {"fault": "drop", "colour": "red"}, {"fault": "drop", "times": 0}):
            with self.subTest(rule=rule):
                answer = self.s.request("api", "POST", "/internal/faults", json.dumps(rule).encode(),
                                        {"X-Admin-Token": self.s.admin_token})
                self.assertEqual(answer.status, 400)

    def test_admin_interface_wants_its_token(self):
        for headers in ({}, {"X-Admin-Token": "wrong"}):
            self.assertEqual(self.s.request("api", "GET", "/internal/faults", headers=headers).status, 403)


if __name__ == "__main__":
    unittest.main()

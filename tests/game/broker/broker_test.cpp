// The ticket broker over raw sockets, as the game meets it: the checks in their order, the head
// reader's limits, the connection limit, the rate window (on a clock the test moves), the relayed
// failures, the exact answer bytes, and what is left of the broker once it is dropped.

#include "game/broker/broker.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "async/runtime.h"
#include "base/error/error.h"
#include "game/broker/answer.h"
#include "support/loopback_client.h"

namespace quillmor::game::broker {
namespace {

using namespace std::chrono_literals;
using quillmor::testing::LoopbackClient;
using ticket::Failure;
using ticket::GameTicket;
using ticket::Outcome;

// What the fetcher answers next, and how often it was called.
struct FetcherScript {
  // Guards answer so a test can swap the script while a broker task may be calling it.
  std::mutex mutex;
  // The default numbers each ticket by its call, so the first fetch yields ticket-1, as the
  // exact-bytes test expects.
  std::function<Outcome<GameTicket>(int call)> answer = [](int call) {
    return Outcome<GameTicket>(GameTicket{"ticket-" + std::to_string(call), "2030-01-01T00:00:00Z"});
  };
  // Counted atomically, outside the lock; tests compare it against the number of accepted requests
  // to show refused ones never reached the fetcher.
  std::atomic<int> calls{0};
};

// The counter is bumped before the lock is taken, and the script then runs under the lock with
// that call number.
async::Task<Outcome<GameTicket>> scripted(std::shared_ptr<FetcherScript> script) {
  const int call = ++script->calls;
  std::lock_guard lock(script->mutex);
  co_return script->answer(call);
}

// A monotonic clock only the test moves.
struct TestClock {
  // Starts 1000 hours past the clock's epoch. Only advance moves it, so real time never enters the
  // broker's rate window.
  std::atomic<std::int64_t> ticks{std::chrono::nanoseconds(std::chrono::hours(1000)).count()};
  std::chrono::steady_clock::time_point now() const {
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(ticks.load()));
  }
  void advance(std::chrono::nanoseconds by) { ticks += by.count(); }
};

// Each test gets a fresh broker, started with the fixture's shared fetcher script and test clock.
class BrokerTest : public ::testing::Test {
 protected:
  void SetUp() override { start(); }

  // Drops any running broker before starting the next. The clock and fetcher lambdas hold shared
  // copies of the script and clock, so both outlive any broker task that calls them.
  void start(Options options = {}) {
    broker_.reset();
    options.clock = [clock = clock_] { return clock->now(); };
    ticket::TicketFetcher fetcher = [script = script_] { return scripted(script); };
    auto started = Broker::start(runtime_.executor(), fetcher, std::move(options));
    // A failed start throws, which fails the test instead of leaving broker_ empty.
    if (!started) throw std::runtime_error("broker: " + started.error().message());
    broker_ = std::move(*started);
  }

  // The broker's own address, which the defaults send as Host. Only this exact form passes, since
  // even localhost with the same port is refused.
  std::string host() const { return "127.0.0.1:" + std::to_string(broker_->port()); }

  // A request whose defaults pass every check. Each with_ method returns a changed copy, so cases
  // chain from Request() without touching a shared value.
  struct Request {
    std::string method = "POST";
    std::string path = "/v1/ticket";
    std::optional<std::string> host;           // the broker's own when none
    std::optional<std::string> authorization;  // "Bearer {key}" when none
    std::vector<std::string> extra;            // more header lines
    std::string body;
    bool version = true;

    Request with_method(std::string v) const {
      auto r = *this;
      r.method = std::move(v);
      return r;
    }
    Request with_path(std::string v) const {
      auto r = *this;
      r.path = std::move(v);
      return r;
    }
    Request with_host(std::string v) const {
      auto r = *this;
      r.host = std::move(v);
      return r;
    }
    Request with_authorization(std::string v) const {
      auto r = *this;
      r.authorization = std::move(v);
      return r;
    }
    Request with_header(std::string line) const {
      auto r = *this;
      r.extra.push_back(std::move(line));
      return r;
    }
    Request with_body(std::string v) const {
      auto r = *this;
      r.body = std::move(v);
      return r;
    }
    Request without_version() const {
      auto r = *this;
      r.version = false;
      return r;
    }
  };

  // Builds the raw request: the request line (the version is optional), Host and Authorization
  // always present, extra lines, a blank line, then the body. No Content-Length is added, so a
  // body without one counts as more than announced.
  std::string bytes(const Request& r) const {
    std::string out = r.method + " " + r.path + (r.version ? " HTTP/1.1" : "") + "\r\n";
    out += "Host: " + r.host.value_or(host()) + "\r\n";
    out += "Authorization: " + r.authorization.value_or("Bearer " + broker_->key()) + "\r\n";
    for (const auto& line : r.extra) out += line + "\r\n";
    return out + "\r\n" + r.body;
  }

  // The whole answer; "" when the broker closed without one.
  std::string send(std::string_view raw) const {
    // exchange gives no value when the answer never reached its end. An empty string means the
    // broker closed without answering.
    auto answer = quillmor::testing::exchange(broker_->port(), raw);
    if (!answer) throw std::runtime_error("no end of the answer");
    return *answer;
  }
  std::string send(const Request& r) const { return send(bytes(r)); }

  static std::string status_of(const std::string& answer) { return quillmor::testing::status_line_of(answer); }
  static std::string body(const std::string& answer) { return quillmor::testing::body_of(answer); }

  async::Runtime runtime_;
  // Held by shared pointer because the fetcher and clock lambdas given to each broker keep their
  // own copies.
  std::shared_ptr<FetcherScript> script_ = std::make_shared<FetcherScript>();
  std::shared_ptr<TestClock> clock_ = std::make_shared<TestClock>();
  // Declared last, so it is destroyed first, before the clock, the script and the runtime its
  // tasks run on.
  std::unique_ptr<Broker> broker_;
};

TEST_F(BrokerTest, AValidRequestGetsTheTicketInExactlyTheseBytes) {
  const std::string answer = send(Request());
  const std::string ticket = R"({"ticket":"ticket-1","expiresAt":"2030-01-01T00:00:00Z"})";
  // The whole answer byte for byte: status line, the four headers in this order, then the ticket
  // JSON with a Content-Length equal to its size.
  EXPECT_EQ(answer,
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(ticket.size()) +
                "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + ticket);
  EXPECT_EQ(script_->calls, 1);
}

TEST_F(BrokerTest, TheKeyIsFreshUrlSafeBase64OfThirtyTwoBytes) {
  const std::string first = broker_->key();
  // 32 bytes are 256 bits, and at 6 bits per character that is 42 full characters plus 4 bits, so
  // 43 characters with no padding.
  EXPECT_EQ(first.size(), 43u);
  // Only the URL-safe alphabet is allowed; a '=' pad would also fail here.
  EXPECT_EQ(first.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  start();
  EXPECT_NE(broker_->key(), first);
}

TEST_F(BrokerTest, ChecksComeInTheirOrderAndTheFirstFailingOneAnswers) {
  // The next port up, wrapping 65535 to 1, so it always differs from the broker's.
  const std::string other_port = "127.0.0.1:" + std::to_string(broker_->port() == 65535 ? 1 : broker_->port() + 1);
  const std::string key = broker_->key();
  std::string changed = key;
  // Changes exactly one character and keeps the length: an 'A' becomes 'B', anything else becomes
  // 'A'.
  changed[10] = changed[10] == 'A' ? 'B' : 'A';
  struct Case {
    const char* what;
    Request request;
    const char* status;
    const char* code;
  };
  // Each case fails several checks on purpose, and the expected code names the earliest one. The
  // order this shows is host, then path, then method, then key. For example, "a query" carries a
  // bad key but still gets not_found.
  std::vector<Case> cases = {
      {"localhost, bad path and key",
       Request()
           .with_path("/nothing")
           .with_host("localhost:" + std::to_string(broker_->port()))
           .with_authorization("Bearer x"),
       "HTTP/1.1 400 Bad Request", "invalid_host"},
      {"another port", Request().with_method("GET").with_host(other_port), "HTTP/1.1 400 Bad Request", "invalid_host"},
      {"a query", Request().with_path("/v1/ticket?a=1").with_authorization("nope"), "HTTP/1.1 404 Not Found",
       "not_found"},
      {"a trailing slash", Request().with_path("/v1/ticket/"), "HTTP/1.1 404 Not Found", "not_found"},
      {"GET", Request().with_method("GET"), "HTTP/1.1 405 Method Not Allowed", "method_not_allowed"},
      {"lower-case post", Request().with_method("post").with_authorization("nope"), "HTTP/1.1 405 Method Not Allowed",
       "method_not_allowed"},
      {"lower-case scheme", Request().with_authorization("bearer " + key), "HTTP/1.1 401 Unauthorized",
       "launcher_key_invalid"},
      {"two spaces", Request().with_authorization("Bearer  " + key), "HTTP/1.1 401 Unauthorized",
       "launcher_key_invalid"},
      {"a changed character", Request().with_authorization("Bearer " + changed), "HTTP/1.1 401 Unauthorized",
       "launcher_key_invalid"},
      {"an added character", Request().with_authorization("Bearer " + key + "A"), "HTTP/1.1 401 Unauthorized",
       "launcher_key_invalid"},
      {"the scheme alone", Request().with_authorization("Bearer"), "HTTP/1.1 401 Unauthorized", "launcher_key_invalid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string answer = send(c.request);
    EXPECT_EQ(status_of(answer), c.status);
    // Every refusal has a body of just the code as JSON.
    EXPECT_EQ(body(answer), std::string(R"({"code":")") + c.code + "\"}");
    // Refusals also announce that the connection closes.
    EXPECT_EQ(quillmor::testing::header_of(answer, "connection"), "close");
  }
  // Without a Host or an Authorization header at all.
  EXPECT_EQ(status_of(send("POST /v1/ticket HTTP/1.1\r\nAuthorization: Bearer " + key + "\r\n\r\n")),
            "HTTP/1.1 400 Bad Request");
  // A missing Authorization header gets the same 401 as a wrong key, and a missing Host header
  // gets the same 400 as a wrong one.
  EXPECT_EQ(status_of(send("POST /v1/ticket HTTP/1.1\r\nHost: " + host() + "\r\n\r\n")), "HTTP/1.1 401 Unauthorized");
  // None of the refused requests reached the fetcher.
  EXPECT_EQ(script_->calls, 0);
}

TEST_F(BrokerTest, HeaderNamesMatchInAnyCaseAndTheVersionMayBeMissing) {
  // Mixed-case names must still match; Content-Length 3 announces exactly the three body bytes.
  const std::string raw = "POST /v1/ticket HTTP/1.1\r\nHOST: " + host() + "\r\naUtHoRiZaTiOn: Bearer " +
                          broker_->key() + "\r\nCONTENT-length: 3\r\n\r\nabc";
  EXPECT_EQ(status_of(send(raw)), "HTTP/1.1 200 OK");
  // A request line of only the method and the path is accepted.
  EXPECT_EQ(status_of(send(Request().without_version())), "HTTP/1.1 200 OK");
}

TEST_F(BrokerTest, MalformedOrOversizedRequestsAreClosedWithoutAnAnswer) {
  // 1024 body bytes is the most that is accepted; the first case adds one byte more.
  const std::string body1024(1024, 'b');
  EXPECT_EQ(status_of(send(Request().with_header("Content-Length: 1024").with_body(body1024))), "HTTP/1.1 200 OK");
  struct Case {
    const char* what;
    std::string raw;
  };
  // Unlike the checks above, none of these gets an error answer: the broker closes the connection
  // without writing anything.
  const std::vector<Case> cases = {
      {"a body of 1025 bytes", bytes(Request().with_header("Content-Length: 1025").with_body(body1024 + "b"))},
      {"a negative length", bytes(Request().with_header("Content-Length: -1"))},
      {"an empty length", bytes(Request().with_header("Content-Length:"))},
      {"a length that is no number", bytes(Request().with_header("Content-Length: ten"))},
      {"more body than announced", bytes(Request().with_header("Content-Length: 2").with_body("abc"))},
      {"a request line without a space", "POST\r\nHost: " + host() + "\r\n\r\n"},
      {"a head that is not UTF-8", bytes(Request().with_header("X-Name: \xff\xfe"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(send(c.raw), "");
  }
  // A body shorter than announced ends when the game stops sending.
  LoopbackClient short_body(broker_->port());
  // Announces 10 body bytes but sends 3. Half-closing the sending side lets the broker see the end
  // of the stream instead of waiting for the rest.
  short_body.send(bytes(Request().with_header("Content-Length: 10").with_body("abc")));
  short_body.shutdown_send();
  EXPECT_EQ(short_body.read_to_end(), "");
  // Only the 1024-byte request at the top fetched a ticket.
  EXPECT_EQ(script_->calls, 1);
}

TEST_F(BrokerTest, AHeadOfExactly8192BytesIsReadAndOneByteMoreIsNot) {
  // The padding header makes the whole request, body bytes included, the given size.
  auto padded = [&](std::size_t total, std::string body) {
    Request r = Request().with_header("Content-Length: " + std::to_string(body.size())).with_body(std::move(body));
    // The request's size without padding, plus the 9 bytes the empty "X-Pad: " line adds. The pad
    // then fills the difference.
    const std::size_t without = bytes(r).size() + std::string("X-Pad: \r\n").size();
    // total must exceed the unpadded size, because the size_t subtraction would otherwise wrap.
    r.extra.push_back("X-Pad: " + std::string(total - without, 'p'));
    std::string raw = bytes(r);
    EXPECT_EQ(raw.size(), total);
    return raw;
  };
  EXPECT_EQ(status_of(send(padded(8192, ""))), "HTTP/1.1 200 OK");
  // With a 4-byte body the 8192 bytes leave 8188 for the head, which is also within the limit.
  EXPECT_EQ(status_of(send(padded(8192, "body"))), "HTTP/1.1 200 OK");
  // One byte past 8192 with no body is closed unanswered.
  EXPECT_EQ(send(padded(8193, "")), "");
}

TEST_F(BrokerTest, OneRequestPerConnection) {
  LoopbackClient client(broker_->port());
  client.send(bytes(Request()));
  // The answer ends with the connection.
  const std::optional<std::string> answer = client.read_to_end();
  ASSERT_TRUE(answer);
  EXPECT_EQ(status_of(*answer), "HTTP/1.1 200 OK");
  // A second request sent along with the first is more body than the first announced.
  EXPECT_EQ(send(bytes(Request()) + bytes(Request())), "");
  // Only the first connection fetched a ticket.
  EXPECT_EQ(script_->calls, 1);
}

TEST_F(BrokerTest, AnIdleConnectionIsClosedUnansweredWhenItsTimeIsUp) {
  Options quick;
  quick.head_timeout = 300ms;
  // Restarts with a 300 ms head limit, which gives a new port and key.
  start(quick);
  LoopbackClient idle(broker_->port());
  const auto begun = std::chrono::steady_clock::now();
  // 30 s is only an upper bound on the wait. The empty result shows the close came with no answer.
  EXPECT_EQ(idle.read_to_end(30s), "");
  // The close comes no earlier than the configured limit.
  EXPECT_GE(std::chrono::steady_clock::now() - begun, 300ms);
  // A head that is still coming in when the time is up fares the same.
  LoopbackClient slow(broker_->port());
  // A head without its blank line never completes, so the head timer still applies.
  slow.send("POST /v1/ticket HTTP/1.1\r\n");
  EXPECT_EQ(slow.read_to_end(30s), "");
}

// The limit itself is honoured as the test above shows; waiting it out here would only cost time.
TEST_F(BrokerTest, TheDefaultTimeForAHeadIsFiveSeconds) { EXPECT_EQ(Options().head_timeout, 5s); }

TEST_F(BrokerTest, AFifthConnectionIsClosedAtOnceWhileFourAreServed) {
  std::vector<std::unique_ptr<LoopbackClient>> four;
  for (int i = 0; i < 4; ++i) four.push_back(std::make_unique<LoopbackClient>(broker_->port()));
  // Connections are accepted in the order they came, so the four hold every permit by the time
  // the fifth is taken.
  LoopbackClient fifth(broker_->port());
  // The fifth TCP connect itself succeeds; the limit shows as the broker closing the accepted
  // connection.
  ASSERT_TRUE(fifth.connected());
  const auto begun = std::chrono::steady_clock::now();
  EXPECT_EQ(fifth.read_to_end(30s), "");
  // Under 4 s, so the fifth was not kept waiting for the 5-second head timeout of the four.
  EXPECT_LT(std::chrono::steady_clock::now() - begun, 4s);  // the four are served for 5 s
  // Once one of the four has gone, a new connection is served.
  four.front().reset();
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  std::string answer;
  while (std::chrono::steady_clock::now() < deadline) {
    answer = send(Request());
    if (!answer.empty()) break;
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(status_of(answer), "HTTP/1.1 200 OK");
}

TEST_F(BrokerTest, TenTicketsInAnyMinuteThenTooManyRequests) {
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(status_of(send(Request())), "HTTP/1.1 200 OK");
    // Tickets go out at 0 through 9 s on the test clock, which ends at 10 s.
    clock_->advance(1s);
  }
  const std::string refused = send(Request());
  EXPECT_EQ(status_of(refused), "HTTP/1.1 429 Too Many Requests");
  EXPECT_EQ(body(refused), R"({"code":"rate_limited"})");
  // The refused eleventh request never reached the fetcher.
  EXPECT_EQ(script_->calls, 10);
  // The first ticket was handed out 60 s ago once the clock has moved 50 s more: room for one.
  clock_->advance(50s);
  // At 60 s the ticket from 0 s has left the window, so one more is granted. Tickets at 1 to 9 s
  // and 60 s make ten again, and the next is refused.
  EXPECT_EQ(status_of(send(Request())), "HTTP/1.1 200 OK");
  EXPECT_EQ(status_of(send(Request())), "HTTP/1.1 429 Too Many Requests");
  EXPECT_EQ(script_->calls, 11);
}

TEST_F(BrokerTest, FailedFetchesDoNotCountAgainstTheLimit) {
  {
    // Locked because a broker task may be running the script.
    std::lock_guard lock(script_->mutex);
    script_->answer = [](int call) -> Outcome<GameTicket> {
      // The first ten fetches fail with no upstream status.
      if (call <= 10) return Failure{Error("network_error"), std::nullopt};
      return GameTicket{"t", "e"};
    };
  }
  // The clock never moves, so the eleventh success shows that the ten failures left the window
  // empty.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(status_of(send(Request())), "HTTP/1.1 502 Bad Gateway");
  EXPECT_EQ(status_of(send(Request())), "HTTP/1.1 200 OK");
}

TEST_F(BrokerTest, FailuresAreRelayedWithTheirStatusOrAsBadGateway) {
  struct Case {
    Failure failure;
    std::string status_line;
  };
  // A failure's status is relayed as given. No status, or 200, becomes 502. A status without a
  // known phrase, like 499, keeps the trailing space.
  const std::vector<Case> cases = {
      {{Error("maintenance"), 503}, "HTTP/1.1 503 Service Unavailable"},
      {{Error("unauthorized"), 401}, "HTTP/1.1 401 Unauthorized"},
      {{Error("no_access"), 403}, "HTTP/1.1 403 Forbidden"},
      {{Error("network_error"), std::nullopt}, "HTTP/1.1 502 Bad Gateway"},
      {{Error("unexpected"), 200}, "HTTP/1.1 502 Bad Gateway"},
      {{Error("unexpected"), 499}, "HTTP/1.1 499 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status_line);
    {
      std::lock_guard lock(script_->mutex);
      script_->answer = [failure = c.failure](int) -> Outcome<GameTicket> { return failure; };
    }
    const std::string answer = send(Request());
    EXPECT_EQ(status_of(answer), c.status_line);
    // The body carries the failure's own code whatever status line is used.
    EXPECT_EQ(body(answer), R"({"code":")" + c.failure.error.code() + "\"}");
  }
}

// The socket inodes of this process whose local port is `port`, from the kernel's TCP table.
std::set<std::string> socket_inodes_on(std::uint16_t port) {
  // Covers every IPv4 TCP socket the kernel lists. close_on_exec_of narrows the result to this
  // process's descriptors.
  std::set<std::string> inodes;
  std::ifstream table("/proc/net/tcp");
  std::string line;
  // Skips the column-heading line.
  std::getline(table, line);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    const auto colon = local.find(':');
    // The local address is written as hex IP:port, so the port is parsed in base 16. The broker's
    // listener and accepted sockets match; the client's end has the port only as its remote
    // address.
    if (colon != std::string::npos && std::stoul(local.substr(colon + 1), nullptr, 16) == port) inodes.insert(inode);
  }
  return inodes;
}

// The close-on-exec flag of each of this process's descriptors for those sockets.
std::vector<bool> close_on_exec_of(const std::set<std::string>& inodes) {
  std::vector<bool> flags;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code failure;
    // Read errors are skipped, since a descriptor may close between the listing and the read.
    const auto target = std::filesystem::read_symlink(entry.path(), failure).string();
    if (failure || !target.starts_with("socket:[")) continue;
    // Strips "socket:[" (8 characters) and the closing "]" to leave the inode.
    if (!inodes.contains(target.substr(8, target.size() - 9))) continue;
    const int fd = std::stoi(entry.path().filename().string());
    flags.push_back((::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0);
  }
  return flags;
}

TEST_F(BrokerTest, ItsSocketsAreCloseOnExecAndADroppedBrokerRefusesConnections) {
  Options patient;
  // A 30 s head limit keeps the open connection held while the sockets are inspected.
  patient.head_timeout = 30s;
  start(patient);
  LoopbackClient open(broker_->port());  // held by a connection task of the broker
  std::vector<bool> flags;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  // The listener and, once accepted, the broker's end of the connection.
  while (flags.size() < 2 && std::chrono::steady_clock::now() < deadline) {
    flags = close_on_exec_of(socket_inodes_on(broker_->port()));
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(flags.size(), 2u);
  for (bool flag : flags) EXPECT_TRUE(flag);

  const std::uint16_t port = broker_->port();
  // Dropping the broker closes its listener; the loop polls until connecting is refused.
  broker_.reset();
  bool refused = false;
  while (!refused && std::chrono::steady_clock::now() < deadline + 10s) {
    refused = quillmor::testing::refuses_connections(port);
    if (!refused) std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(refused);
  // The connection already being served is not cut off: it still ends the usual way.
  open.send("POST /v1/ticket HTTP/1.1\r\nHost: x\r\n\r\n");
  // Host "x" fails the host check, so the already accepted connection still gets the usual 400.
  EXPECT_EQ(status_of(*open.read_to_end()), "HTTP/1.1 400 Bad Request");
}

TEST(BrokerAnswer, AStatusWithoutAPhraseKeepsTheSpace) {
  // Status 499 has no reason phrase, yet the space after the code stays before the CRLF.
  EXPECT_EQ(answer_bytes({499, "{}"}),
            "HTTP/1.1 499 \r\nContent-Type: application/json\r\nContent-Length: 2\r\nCache-Control: no-store\r\n"
            "Connection: close\r\n\r\n{}");
  EXPECT_EQ(refusal(429, "rate_limited"), (Answer{429, R"({"code":"rate_limited"})"}));
}

}  // namespace
}  // namespace quillmor::game::broker

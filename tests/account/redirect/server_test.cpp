#include "account/redirect/server.h"

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "account/redirect/page.h"
#include "async/runtime.h"
#include "support/loopback_client.h"
#include "support/run_task.h"
#include "support/sanitizers.h"

namespace quillmor::account::redirect {
namespace {

using namespace std::chrono_literals;
namespace asio = async::asio;
using testing::LoopbackClient;

// The state every listener here expects: it has a byte that form decoding must restore.
constexpr std::string_view kExpectedState = "s+t";
constexpr std::string_view kStateQuery = "state=s%2Bt";

std::string get(std::string_view target) {
  return "GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: test\r\n\r\n";
}

std::string callback_get(std::string_view query) { return get("/callback?" + std::string(query)); }

// A listener whose wait runs on the runtime, with its outcome as a future. Destroying it
// abandons the wait as a cancelled sign-in would.
class Listening {
 public:
  Listening(async::Runtime& runtime, bool english = true, Limits limits = {}) : strand_(runtime.task_executor()) {
    auto server = CallbackServer::bind(strand_, std::string(kExpectedState), english, limits);
    EXPECT_TRUE(server.ok());
    port_ = server->port();
    outcome_ = testing::start(strand_, CallbackServer::wait(std::move(*server)), stop_.slot());
  }
  ~Listening() { abandon(); }

  std::uint16_t port() const { return port_; }

  // The message the wait returned (waits generously for it).
  Message message() {
    EXPECT_EQ(outcome_.wait_for(60s), std::future_status::ready);
    try {
      return outcome_.get();
    } catch (...) {
      return Error("wait was abandoned");
    }
  }

  // Ends the wait as the sign-in's cancellation or time-out does, and waits until it ended.
  void abandon() {
    if (abandoned_) return;
    abandoned_ = true;
    std::promise<void> emitted;
    asio::post(strand_, [this, &emitted] {
      stop_.emit(asio::cancellation_type::all);
      emitted.set_value();
    });
    emitted.get_future().wait();
    if (outcome_.valid()) outcome_.wait();
  }

 private:
  async::Executor strand_;
  asio::cancellation_signal stop_;
  std::future<Message> outcome_;
  std::uint16_t port_ = 0;
  bool abandoned_ = false;
};

// Takes the code the listener handed over and settles it.
std::string take_code(Listening& listening, bool ok = true) {
  Message message = listening.message();
  if (!message.ok()) return "error: " + message.error().code();
  std::string code = message->code();
  std::move(*message).finish(ok);
  return code;
}

std::string title_of(std::string_view answer) {
  std::string body = testing::body_of(answer);
  std::size_t begin = body.find("<h1>");
  std::size_t end = body.find("</h1>");
  if (begin == std::string::npos || end == std::string::npos) return body;
  return body.substr(begin + 4, end - begin - 4);
}

// A head of exactly `size` bytes whose request carries `code`.
std::string head_of_size(std::size_t size, std::string_view code) {
  std::string start = "GET /callback?" + std::string(kStateQuery) + "&code=" + std::string(code) +
                      " HTTP/1.1\r\nX-Padding: ";
  std::string end = "\r\n\r\n";
  return start + std::string(size - start.size() - end.size(), 'p') + end;
}

struct Case {
  std::string name;
  std::string request;
  // The answer's status line and page title; both empty: the connection closes unanswered.
  std::string status;
  std::string title;
  // What the listener hands to the sign-in: a code, "error: {code}", or nothing.
  std::optional<std::string> handed;
  bool english = true;
};

class CallbackRequests : public ::testing::TestWithParam<Case> {
 protected:
  async::Runtime runtime;
};

// Every request gets its answer and hands over exactly what it carries; after one that hands
// over nothing, the same listener still takes the next good redirect.
TEST_P(CallbackRequests, AnswerAndHandOver) {
  const Case& c = GetParam();
  Listening listening(runtime, c.english);
  LoopbackClient client(listening.port());
  ASSERT_TRUE(client.connected());
  client.send(c.request);
  client.shutdown_send();

  bool hands_code = c.handed && !c.handed->starts_with("error: ");
  if (hands_code) {
    EXPECT_EQ(take_code(listening), *c.handed);
  }
  std::optional<std::string> answer = client.read_to_end();
  ASSERT_TRUE(answer);
  if (c.status.empty()) {
    EXPECT_EQ(*answer, "") << "an unanswered request must get no bytes at all";
  } else {
    EXPECT_EQ(testing::status_line_of(*answer), c.status);
    EXPECT_EQ(title_of(*answer), c.title);
    EXPECT_EQ(testing::header_of(*answer, "Content-Length"), std::to_string(testing::body_of(*answer).size()));
  }

  if (c.handed && !hands_code) {
    Message message = listening.message();
    ASSERT_FALSE(message.ok());
    EXPECT_EQ("error: " + message.error().code(), *c.handed);
  } else if (!c.handed) {
    // Had the request handed anything over, the wait would have returned that instead.
    LoopbackClient follow_up(listening.port());
    ASSERT_TRUE(follow_up.connected());
    follow_up.send(callback_get(std::string(kStateQuery) + "&code=next"));
    EXPECT_EQ(take_code(listening), "next");
    std::optional<std::string> next_answer = follow_up.read_to_end();
    ASSERT_TRUE(next_answer);
    EXPECT_EQ(testing::status_line_of(*next_answer), "HTTP/1.1 200 OK");
  }
}

std::vector<Case> request_cases() {
  const std::string ok = "HTTP/1.1 200 OK";
  const std::string bad = "HTTP/1.1 400 Bad Request";
  const std::string sq(kStateQuery);
  return {
      {"code", callback_get(sq + "&code=abc"), ok, "Signed in", "abc"},
      {"code_russian", callback_get(sq + "&code=abc"), ok, "Вход выполнен", "abc", false},
      {"code_without_http_version", "GET /callback?" + sq + "&code=abc\r\n\r\n", ok, "Signed in", "abc"},
      {"code_with_lf_only_lines", "GET /callback?" + sq + "&code=abc HTTP/1.1\nHost: x\n\r\n\r\n", ok, "Signed in",
       "abc"},
      {"code_form_decoded", callback_get(sq + "&code=a%20b+c"), ok, "Signed in", "a b c"},
      {"post", "POST /callback?" + sq + "&code=abc HTTP/1.1\r\nContent-Length: 0\r\n\r\n", "", "", std::nullopt},
      {"lower_case_get", "get /callback?" + sq + "&code=abc HTTP/1.1\r\n\r\n", "", "", std::nullopt},
      {"no_space_in_request_line", "GET\r\n\r\n", "", "", std::nullopt},
      {"head_of_8192_bytes", head_of_size(8192, "big"), ok, "Signed in", "big"},
      {"head_of_8193_bytes", head_of_size(8193, "big"), "", "", std::nullopt},
      {"end_of_head_across_pieces", head_of_size(1026, "split"), ok, "Signed in", "split"},
      {"invalid_utf8_header", "GET /callback?" + sq + "&code=abc HTTP/1.1\r\nX: \xff\xfe\r\n\r\n", "", "",
       std::nullopt},
      {"encoded_surrogate", "GET /callback?" + sq + "&code=abc HTTP/1.1\r\nX: \xed\xa0\x80\r\n\r\n", "", "",
       std::nullopt},
      {"peer_closed_before_end_of_head", "GET /callback?" + sq + "&code=abc HTTP/1.1\r\n", "", "", std::nullopt},
      {"nothing_sent", "", "", "", std::nullopt},
      {"state_first_occurrence_counts", callback_get(sq + "&state=other&code=abc"), ok, "Signed in", "abc"},
      {"state_wrong_first", callback_get("state=other&" + sq + "&code=abc"), bad, "Invalid sign-in link", std::nullopt},
      {"state_not_form_decoded_plus", callback_get("state=s+t&code=abc"), bad, "Invalid sign-in link", std::nullopt},
      {"state_missing", callback_get("code=abc"), bad, "Invalid sign-in link", std::nullopt},
      {"state_wrong_with_error", callback_get("state=x&error=access_denied"), bad, "Invalid sign-in link",
       std::nullopt},
      {"error_access_denied", callback_get(sq + "&error=access_denied"), ok, "Sign-in cancelled",
       "error: access_denied"},
      {"error_access_denied_russian", callback_get(sq + "&error=access_denied"), ok, "Вход отменён",
       "error: access_denied", false},
      {"error_server_error", callback_get(sq + "&error=server_error"), ok, "Sign-in failed", "error: server_error"},
      {"error_upper_case", callback_get(sq + "&error=Server_Error"), ok, "Sign-in failed", "error: invalid_request"},
      {"error_of_64_letters", callback_get(sq + "&error=" + std::string(64, 'e')), ok, "Sign-in failed",
       "error: " + std::string(64, 'e')},
      {"error_of_65_letters", callback_get(sq + "&error=" + std::string(65, 'e')), ok, "Sign-in failed",
       "error: invalid_request"},
      {"error_empty", callback_get(sq + "&error="), ok, "Sign-in failed", "error: invalid_request"},
      {"error_russian", callback_get(sq + "&error=server_error"), ok, "Не удалось войти", "error: server_error", false},
      {"error_before_code", callback_get(sq + "&code=abc&error=access_denied"), ok, "Sign-in cancelled",
       "error: access_denied"},
      {"code_empty", callback_get(sq + "&code="), bad, "Invalid sign-in link", std::nullopt},
      {"code_missing", callback_get(sq), bad, "Invalid sign-in link", std::nullopt},
      {"code_missing_russian", callback_get(sq), bad, "Ссылка входа недействительна", std::nullopt, false},
      {"target_not_a_url", get(":99999/callback?" + sq + "&code=abc"), bad, "Invalid sign-in link", std::nullopt},
      {"favicon", get("/favicon.ico"), "HTTP/1.1 404 Not Found", "Not found", std::nullopt},
      {"other_path", get("/callback/?" + sq + "&code=abc"), "HTTP/1.1 404 Not Found", "Not found", std::nullopt},
      {"empty_target", "GET  HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found", "Not found", std::nullopt},
  };
}

INSTANTIATE_TEST_SUITE_P(Listener, CallbackRequests, ::testing::ValuesIn(request_cases()),
                         [](const ::testing::TestParamInfo<Case>& param) { return param.param.name; });

TEST(CallbackAnswer, HeadAndBodyAreExact) {
  EXPECT_EQ(answer(CallbackPage::SignedIn, true),
            "HTTP/1.1 200 OK\r\n"
            "Content-Type: text/html; charset=utf-8\r\n"
            "Content-Length: 295\r\n"
            "Cache-Control: no-store\r\n"
            "Referrer-Policy: no-referrer\r\n"
            "X-Content-Type-Options: nosniff\r\n"
            "Content-Security-Policy: default-src 'none'; style-src 'unsafe-inline'\r\n"
            "Connection: close\r\n"
            "\r\n"
            "<!doctype html><html lang=\"en\"><meta charset=\"utf-8\"><title>Quillmor — Signed in</title>"
            "<style>body{font:16px system-ui,sans-serif;max-width:32rem;margin:15vh auto;padding:0 1rem;"
            "color-scheme:light dark}</style><h1>Signed in</h1><p>Return to the launcher — you can close this "
            "tab.</p></html>");
  std::string not_found = answer(CallbackPage::NotFound, false);
  EXPECT_EQ(testing::status_line_of(not_found), "HTTP/1.1 404 Not Found");
  EXPECT_EQ(testing::header_of(not_found, "Content-Length"), "9");
  EXPECT_EQ(testing::header_of(not_found, "Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(testing::body_of(not_found), "Not found");
}

TEST(CallbackAnswer, RussianPagesCountBytesNotCharacters) {
  std::string page = answer(CallbackPage::Failed, false);
  std::string body = testing::body_of(page);
  EXPECT_NE(body.find("<html lang=\"ru\">"), std::string::npos);
  EXPECT_NE(body.find("<h1>Не удалось войти</h1><p>Вернитесь в лаунчер и попробуйте ещё раз.</p>"), std::string::npos);
  EXPECT_EQ(testing::header_of(page, "Content-Length"), std::to_string(body.size()));
}

class CallbackListener : public ::testing::Test {
 protected:
  async::Runtime runtime;
  static constexpr Limits kShortLimits{.head = 200ms, .reply = 200ms, .accept_pause = 10ms};

  // A redirect with a code, sent but not yet answered.
  static std::unique_ptr<LoopbackClient> send_code(std::uint16_t port, std::string_view code) {
    auto client = std::make_unique<LoopbackClient>(port);
    EXPECT_TRUE(client->connected());
    client->send(callback_get(std::string(kStateQuery) + "&code=" + std::string(code)));
    return client;
  }
};

TEST_F(CallbackListener, HeadArrivingInSeveralPiecesIsRead) {
  Listening listening(runtime);
  LoopbackClient client(listening.port());
  std::string request = callback_get(std::string(kStateQuery) + "&code=pieces");
  for (std::size_t at = 0; at < request.size(); at += 7) {
    client.send(request.substr(at, 7));
    std::this_thread::sleep_for(1ms);  // pacing only, so that the pieces arrive apart
  }
  EXPECT_EQ(take_code(listening), "pieces");
  EXPECT_EQ(title_of(client.read_to_end().value_or("")), "Signed in");
}

TEST_F(CallbackListener, SilentConnectionIsClosedAndTheListenerGoesOn) {
  Listening listening(runtime, true, kShortLimits);
  LoopbackClient silent(listening.port());
  LoopbackClient partial(listening.port());
  partial.send("GET /callback?");
  EXPECT_EQ(silent.read_to_end(), "");
  EXPECT_EQ(partial.read_to_end(), "");
  auto client = send_code(listening.port(), "after");
  EXPECT_EQ(take_code(listening), "after");
  EXPECT_EQ(title_of(client->read_to_end().value_or("")), "Signed in");
}

TEST_F(CallbackListener, TabShowsFailureUnlessTheExchangeSucceeded) {
  struct Ending {
    std::string name;
    void (*settle)(Redirect&&);
  };
  const std::vector<Ending> endings = {
      {"exchange failed", [](Redirect&& r) { std::move(r).finish(false); }},
      {"redirect dropped", [](Redirect&& r) { Redirect gone = std::move(r); }},
      {"no outcome in time", [](Redirect&&) {}},
  };
  for (const Ending& ending : endings) {
    SCOPED_TRACE(ending.name);
    Listening listening(runtime, true, kShortLimits);
    auto client = send_code(listening.port(), "c");
    Message message = listening.message();
    ASSERT_TRUE(message.ok());
    ending.settle(std::move(*message));
    EXPECT_EQ(title_of(client->read_to_end().value_or("")), "Sign-in failed");
    // Answering after the tab was told is harmless.
    std::move(*message).finish(true);
  }
}

TEST_F(CallbackListener, LateRedirectsGetNoAnswer) {
  Listening listening(runtime);
  LoopbackClient second_tab(listening.port());  // open before the first code arrives
  ASSERT_TRUE(second_tab.connected());
  auto first = send_code(listening.port(), "first");
  Message message = listening.message();
  ASSERT_TRUE(message.ok());
  EXPECT_EQ(message->code(), "first");
  // The sign-in has its code: the second tab's code and a third tab find nobody waiting.
  second_tab.send(callback_get(std::string(kStateQuery) + "&code=second"));
  EXPECT_EQ(second_tab.read_to_end(), "");
  EXPECT_TRUE(testing::refuses_connections(listening.port()));
  std::move(*message).finish(true);
  EXPECT_EQ(title_of(first->read_to_end().value_or("")), "Signed in");
}

TEST_F(CallbackListener, AbandonedWaitClosesTheListener) {
  Listening listening(runtime);
  LoopbackClient open_tab(listening.port());
  ASSERT_TRUE(open_tab.connected());
  open_tab.send("GET /callback?");
  listening.abandon();
  EXPECT_TRUE(testing::refuses_connections(listening.port()));
  open_tab.send(std::string(kStateQuery) + "&code=late HTTP/1.1\r\n\r\n");
  EXPECT_EQ(open_tab.read_to_end(), "");
}

// The descriptors of this process that are TCP sockets on `port`, locally or at the peer.
std::vector<int> sockets_on(std::uint16_t port) {
  std::vector<int> found;
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return found;
  while (dirent* entry = ::readdir(dir)) {
    int fd = std::atoi(entry->d_name);
    if (entry->d_name[0] == '.' || fd == ::dirfd(dir)) continue;
    sockaddr_in local{}, peer{};
    socklen_t size = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) != 0 || local.sin_family != AF_INET) continue;
    size = sizeof peer;
    bool has_peer = ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) == 0;
    // Only the listener's side: the listening socket and the connections it accepted.
    if (ntohs(local.sin_port) == port && (!has_peer || ntohs(peer.sin_port) != port)) found.push_back(fd);
  }
  ::closedir(dir);
  return found;
}

TEST_F(CallbackListener, ListenerAndConnectionsAreCloseOnExec) {
  Listening listening(runtime);
  auto client = send_code(listening.port(), "fds");
  Message message = listening.message();  // the connection now waits for its reply
  ASSERT_TRUE(message.ok());
  // The listener is gone once the code was handed over; its connection is still open.
  std::vector<int> fds = sockets_on(listening.port());
  ASSERT_EQ(fds.size(), 1u);
  for (int fd : fds) EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC) << fd;
  std::move(*message).finish(true);
  client->read_to_end();

  Listening other(runtime);
  std::vector<int> listener = sockets_on(other.port());
  ASSERT_EQ(listener.size(), 1u);
  EXPECT_TRUE(::fcntl(listener[0], F_GETFD) & FD_CLOEXEC);
}

// While no descriptor is left for accept, the listener keeps trying (after a pause) instead of
// giving up, and serves the waiting connection once descriptors are back.
TEST_F(CallbackListener, SurvivesAcceptFailures) {
#if QUILLMOR_ADDRESS_SANITIZER
  // The sanitizers' runtime opens descriptors of its own to check memory; without any left it
  // reports faults that are not there.
  GTEST_SKIP() << "needs every descriptor of the process";
#endif
  Listening listening(runtime, true, kShortLimits);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  auto client = std::make_unique<LoopbackClient>(listening.port());  // its descriptor exists first
  ASSERT_TRUE(client->connected());
  // Find the lowest free descriptor: no new one can be opened below a limit that equals it.
  int probe = ::dup(0);
  ASSERT_GE(probe, 0);
  ::close(probe);
  rlimit tight = saved;
  tight.rlim_cur = static_cast<rlim_t>(probe);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  client->send(callback_get(std::string(kStateQuery) + "&code=patient"));
  std::this_thread::sleep_for(50ms);  // a few failed accepts
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_EQ(take_code(listening), "patient");
  EXPECT_EQ(title_of(client->read_to_end().value_or("")), "Signed in");
}

}  // namespace
}  // namespace quillmor::account::redirect

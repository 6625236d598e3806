// Ticket latency as the game sees it through the broker, against the same ticket fetched by a
// direct web-API call in the same process, measured alternately in one run, on the web API this
// build was configured with. The run script signs in there.
//
//   QUILLMOR_BENCH_REFRESH_TOKEN=... quillmor-bench-ticket [--requests N]
//
// Prints "key=value" lines: requests, direct_median_us, broker_median_us, ratio (broker over
// direct). The broker hands out ten tickets a minute, so a fresh one serves each ten requests.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "account/session.h"
#include "async/runtime.h"
#include "base/config/config.h"
#include "game/broker/broker.h"
#include "game/hwid/values.h"
#include "game/ticket/fetcher.h"
#include "platform/credentials.h"

namespace {

using namespace quillmor;
using Clock = std::chrono::steady_clock;

// The refresh token the run script obtained, kept in memory as the keychain would keep it.
class MemoryCredentials : public platform::CredentialStore {
 public:
  explicit MemoryCredentials(std::string refresh) : secret_(std::move(refresh)) {}
  Result<std::optional<std::string>, platform::CredentialError> read(const platform::CredentialItem&) override {
    std::lock_guard lock(mutex_);
    return secret_;
  }
  Result<void, platform::CredentialError> write(const platform::CredentialItem&, std::string_view secret) override {
    std::lock_guard lock(mutex_);
    secret_ = std::string(secret);
    return {};
  }
  Result<bool, platform::CredentialError> remove(const platform::CredentialItem&) override {
    std::lock_guard lock(mutex_);
    secret_.reset();
    return true;
  }

 private:
  std::mutex mutex_;
  std::optional<std::string> secret_;
};

[[noreturn]] void fail(const std::string& message) {
  std::cerr << "quillmor-bench-ticket: " << message << "\n";
  std::exit(1);
}

std::map<std::string, std::string> parse_options(int argc, char** argv) {
  std::map<std::string, std::string> options{{"--requests", "50"}};
  for (int i = 1; i + 1 < argc; i += 2) options[argv[i]] = argv[i + 1];
  return options;
}

// One ticket request as the game sends it, on a fresh loopback connection; the status line.
std::string broker_request(const game::broker::Broker& broker) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) fail("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(broker.port());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) fail("connect");
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  const std::string request = "POST /v1/ticket HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(broker.port()) +
                              "\r\nAuthorization: Bearer " + broker.key() + "\r\nContent-Length: 0\r\n\r\n";
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) fail("send");
  std::string answer;
  char buffer[4096];
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return answer.substr(0, answer.find("\r\n"));
}

// The task's value once it has run on the runtime (a result without a default value, so it
// travels through a promise that the task's own frame fulfils).
template <class T>
async::Task<void> fulfil(async::Task<T> task, std::promise<T>* done) {
  try {
    done->set_value(co_await std::move(task));
  } catch (...) {
    done->set_exception(std::current_exception());
  }
}

template <class T>
T wait(async::Runtime& runtime, async::Task<T> task) {
  std::promise<T> done;
  auto future = done.get_future();
  async::asio::co_spawn(runtime.task_executor(), fulfil(std::move(task), &done), async::asio::detached);
  return future.get();
}

double median_us(std::vector<Clock::duration> samples) {
  std::sort(samples.begin(), samples.end());
  return std::chrono::duration<double, std::micro>(samples[samples.size() / 2]).count();
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = parse_options(argc, argv);
  const char* refresh = std::getenv("QUILLMOR_BENCH_REFRESH_TOKEN");
  if (refresh == nullptr) fail("QUILLMOR_BENCH_REFRESH_TOKEN is not set");
  const int requests = std::max(2, std::atoi(options.at("--requests").c_str()));

  async::Runtime runtime;
  account::Session::Options session_options;
  session_options.credentials = std::make_shared<MemoryCredentials>(refresh);
  auto created =
      account::Session::create(runtime.executor(), config::Config::load(), "quillmor-bench-ticket", session_options);
  if (!created) fail(created.error());
  std::shared_ptr<account::Session> session = *created;

  const game::hwid::HardwareId id{{{"mac", game::hwid::hash("mac", "00:11:22:33:44:55")}}};
  const game::ticket::LauncherInfo launcher{"0.2.0", "macos", "aarch64", "stable"};
  game::ticket::TicketFetcher fetcher = game::ticket::make_ticket_fetcher(session, id, launcher);

  // The first fetch signs in (refresh) and opens the connection; neither is measured.
  auto first = wait(runtime, fetcher());
  if (!first) fail("first ticket: " + first.error().error.code());

  std::vector<Clock::duration> direct, brokered;
  std::unique_ptr<game::broker::Broker> broker;
  for (int i = 0; i < requests; ++i) {
    if (i % 10 == 0) {
      auto started = game::broker::Broker::start(runtime.executor(), fetcher);
      if (!started) fail("broker: " + started.error().message());
      broker = std::move(*started);
    }
    auto begun = Clock::now();
    auto ticket = wait(runtime, fetcher());
    direct.push_back(Clock::now() - begun);
    if (!ticket) fail("direct ticket: " + ticket.error().error.code());

    begun = Clock::now();
    const std::string status = broker_request(*broker);
    brokered.push_back(Clock::now() - begun);
    if (status != "HTTP/1.1 200 OK") fail("broker answered " + status);
  }
  const double direct_us = median_us(direct), broker_us = median_us(brokered);
  std::cout << "requests=" << requests << "\ndirect_median_us=" << direct_us << "\nbroker_median_us=" << broker_us
            << "\nratio=" << broker_us / direct_us << "\n";
  return 0;
}

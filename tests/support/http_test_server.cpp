#include "support/http_test_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <vector>

#include "support/paths.h"

extern char** environ;

namespace quillmor::testing {
namespace {

// The first line the child writes, waiting at most `seconds`.
std::string read_line(int fd, int seconds) {
  std::string line;
  char c = 0;
  for (;;) {
    pollfd probe{fd, POLLIN, 0};
    if (::poll(&probe, 1, seconds * 1000) <= 0) throw std::runtime_error("the test server did not start in time");
    ssize_t got = ::read(fd, &c, 1);
    if (got <= 0) throw std::runtime_error("the test server ended before it was ready");
    if (c == '\n') return line;
    line.push_back(c);
  }
}

}  // namespace

std::unique_ptr<HttpTestServer> HttpTestServer::start(bool with_http2) {
  std::unique_ptr<HttpTestServer> server(new HttpTestServer());
  std::string folder_template = (std::filesystem::temp_directory_path() / "quillmor-http-XXXXXX").string();
  if (::mkdtemp(folder_template.data()) == nullptr) throw std::runtime_error("cannot make a temporary folder");
  server->folder_ = folder_template;

  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("cannot make a pipe");
  std::string script = (testing::source_dir() / "tests/support/http_test_server.py").string();
  std::vector<std::string> words = {"python3", script, "--dir", server->folder_};
  if (with_http2) words.emplace_back("--nginx");
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  int spawned = ::posix_spawnp(&server->pid_, "python3", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (spawned != 0) {
    ::close(out[0]);
    server->pid_ = -1;
    throw std::runtime_error("cannot start python3");
  }
  std::string line;
  try {
    line = read_line(out[0], 60);
  } catch (...) {
    ::close(out[0]);
    throw;
  }
  ::close(out[0]);
  auto ready = nlohmann::json::parse(line);
  server->http_port_ = ready.at("http").get<unsigned>();
  server->https_port_ = ready.at("https").get<unsigned>();
  server->other_port_ = ready.at("other").get<unsigned>();
  if (with_http2) server->h2_port_ = ready.at("h2").get<unsigned>();
  server->ca_file_ = ready.at("ca").get<std::string>();
  return server;
}

HttpTestServer::~HttpTestServer() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  std::error_code ignored;
  if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
}

std::string HttpTestServer::http(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(http_port_) + std::string(path);
}
std::string HttpTestServer::https(std::string_view path) const {
  return "https://127.0.0.1:" + std::to_string(https_port_) + std::string(path);
}
std::string HttpTestServer::other(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(other_port_) + std::string(path);
}
std::string HttpTestServer::h2(std::string_view path) const {
  return "https://127.0.0.1:" + std::to_string(h2_port_) + std::string(path);
}

std::string pattern(std::size_t offset, std::size_t length) {
  std::string bytes(length, '\0');
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>((offset + i) % 251);
  return bytes;
}

}  // namespace quillmor::testing

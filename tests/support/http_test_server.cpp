#include "support/http_test_server.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <vector>

#include "support/files.h"
#include "support/loopback_client.h"
#include "support/wait.h"

namespace quillmor::testing {
namespace {

using std::chrono::milliseconds;
using Headers = std::vector<std::pair<std::string, std::string>>;

// One MiB of the pattern and one period more, so that any piece up to a MiB is a slice of it.
const std::string& pattern_block() {
  static const std::string block = [] {
    std::string bytes((std::size_t{1} << 20) + 251, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i % 251);
    return bytes;
  }();
  return block;
}

std::map<std::string, std::string> query_of(const HttpRequest& request) {
  std::map<std::string, std::string> out;
  for (auto& [name, value] : parse_form(request.query())) out.emplace(name, value);
  return out;
}

std::vector<std::string> parts_of(const std::string& path) {
  std::vector<std::string> parts;
  std::string_view rest(path);
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  for (;;) {
    const auto slash = rest.find('/');
    parts.emplace_back(rest.substr(0, slash));
    if (slash == std::string_view::npos) return parts;
    rest.remove_prefix(slash + 1);
  }
}

// Bytes read as Latin-1, written as UTF-8: a JSON string for any body.
std::string latin1_to_utf8(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back(static_cast<char>(0xc0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
    }
  }
  return out;
}

async::Task<bool> send_pattern(HttpExchange& exchange, std::size_t offset, std::size_t length, std::size_t piece) {
  for (std::size_t at = 0; at < length; at += piece) {
    if (!co_await exchange.send(pattern(offset + at, std::min(piece, length - at)))) co_return false;
  }
  co_return true;
}

async::Task<bool> send_bytes(HttpExchange& exchange, std::size_t length, bool chunked) {
  if (!chunked) {
    if (!co_await exchange.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n"))
      co_return false;
    co_return co_await send_pattern(exchange, 0, length, std::size_t{1} << 20);
  }
  if (!co_await exchange.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")) co_return false;
  for (std::size_t offset = 0; offset < length; offset += 10000) {
    const std::size_t size = std::min<std::size_t>(10000, length - offset);
    char line[32];
    std::snprintf(line, sizeof line, "%zx\r\n", size);
    if (!co_await exchange.send(line + pattern(offset, size) + "\r\n")) co_return false;
  }
  co_return co_await exchange.send("0\r\n\r\n");
}

nlohmann::json echo_of(const HttpRequest& request) {
  nlohmann::json headers = nlohmann::json::array();
  for (const auto& [name, value] : request.headers) headers.push_back({latin1_to_utf8(name), latin1_to_utf8(value)});
  return {{"method", request.method},
          {"path", request.target},
          {"headers", headers},
          {"body", latin1_to_utf8(request.body)}};
}

async::Task<bool> respond(const HttpPeer& self, HttpExchange& exchange) {
  const HttpRequest& request = exchange.request;
  if (request.method == "HEAD")
    co_return co_await exchange.send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nX-Method: HEAD\r\n\r\n");
  const auto parts = parts_of(request.path());
  const std::string& name = parts[0];
  auto query = query_of(request);
  auto number = [&](const std::string& key) { return std::stoull(query.at(key)); };
  if (name == "bytes") co_return co_await send_bytes(exchange, std::stoull(parts.at(1)), query["chunked"] == "1");
  if (name == "slow") {
    const std::size_t pieces = number("pieces"), size = number("size");
    if (!co_await exchange.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(pieces * size) + "\r\n\r\n"))
      co_return false;
    for (std::size_t i = 0; i < pieces; ++i) {
      if (i != 0) co_await exchange.pause(milliseconds(number("delay")));
      if (!co_await exchange.send(pattern(i * size, size))) co_return false;
    }
    co_return true;
  }
  if (name == "stall") {
    const std::size_t after = number("after");
    if (co_await exchange.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(2 * after) + "\r\n\r\n")) {
      co_await send_pattern(exchange, 0, after, std::size_t{1} << 20);
      co_await exchange.pause(milliseconds(number("hold")));
    }
    co_return false;
  }
  if (name == "slow-head") {
    co_await exchange.pause(milliseconds(number("delay")));
    co_return co_await exchange.answer(200, "late");
  }
  if (name == "drop") {
    if (co_await exchange.send("HTTP/1.1 200 OK\r\nContent-Length: " + query.at("length") + "\r\n\r\n")) {
      co_await send_pattern(exchange, 0, number("send"), std::size_t{1} << 20);
    }
    co_return false;
  }
  if (name == "redirect") {
    const unsigned hop = static_cast<unsigned>(std::stoul(parts.at(1)));
    Headers headers;
    if (hop == 0) {
      headers.emplace_back("X-Final", "yes");
      co_return co_await exchange.answer(200, "arrived", headers);
    }
    headers.emplace_back("Location", "/redirect/" + std::to_string(hop - 1));
    headers.emplace_back("X-Hop", std::to_string(hop));
    headers.emplace_back("HTTP/1.1", "200 OK");
    co_return co_await exchange.answer(302, "moved", headers);
  }
  if (name == "redirect-to") {
    const unsigned status = query.contains("status") ? static_cast<unsigned>(std::stoul(query["status"])) : 302;
    Headers headers;
    headers.emplace_back("Location", query.at("location"));
    co_return co_await exchange.answer(status, "moved", headers);
  }
  if (name == "status") {
    const unsigned status = static_cast<unsigned>(std::stoul(parts.at(1)));
    co_return co_await exchange.answer(status, "status " + std::to_string(status));
  }
  if (name == "echo") {
    Headers headers;
    headers.emplace_back("Content-Type", "application/json");
    co_return co_await exchange.answer(200, echo_of(request).dump(), headers);
  }
  if (name == "connections") co_return co_await exchange.answer(200, std::to_string(self.connections()));
  co_return co_await exchange.answer(404, "no such path");
}

}  // namespace

std::string pattern(std::size_t offset, std::size_t length) {
  std::string bytes;
  bytes.reserve(length);
  const std::string& block = pattern_block();
  const std::size_t most = block.size() - 251;
  for (std::size_t at = 0; at < length; at += most) {
    bytes.append(block, (offset + at) % 251, std::min(most, length - at));
  }
  return bytes;
}

HttpTestServer::HttpTestServer() {
  for (HttpPeer* peer : {&http_, &https_, &other_}) {
    peer->fallback([peer](HttpExchange& exchange) { return respond(*peer, exchange); });
  }
}

std::unique_ptr<HttpTestServer> HttpTestServer::start(bool with_http2) {
  std::unique_ptr<HttpTestServer> server(new HttpTestServer());
  if (with_http2) server->start_nginx();
  return server;
}

HttpTestServer::~HttpTestServer() {
  if (nginx_) {
    // Its fast shutdown takes the worker with it.
    nginx_->kill(SIGTERM);
    nginx_->wait();
  }
  for (HttpPeer* peer : {&http_, &https_, &other_}) peer->stop();
}

std::string HttpTestServer::h2(std::string_view path) const {
  return "https://127.0.0.1:" + std::to_string(h2_port_) + std::string(path);
}

void HttpTestServer::start_nginx() {
  nginx_dir_.emplace();
  const std::filesystem::path folder = nginx_dir_->path();
  const auto www = folder / "www";
  const auto temp = folder / "temp";
  std::filesystem::create_directories(www);
  std::filesystem::create_directories(temp);
  // Its workers run as another user where the tests run as root.
  for (const auto& path : {folder, www}) std::filesystem::permissions(path, std::filesystem::perms(0755));
  write_file(www / "big.bin", pattern(0, 4 << 20));
  std::filesystem::permissions(www / "big.bin", std::filesystem::perms(0644));
  h2_port_ = unused_port();
  const std::string dir = folder.string(), tmp = temp.string();
  // One line of source for each line of the configuration.
  // clang-format off
  write_file(folder / "nginx.conf",
             "worker_processes 1;\n"
             "pid " + dir + "/nginx.pid;\n"
             "error_log " + dir + "/nginx-error.log;\n"
             "events { }\n"
             "http {\n"
             "  access_log off;\n"
             "  client_body_temp_path " + tmp + "/body;\n"
             "  proxy_temp_path " + tmp + "/proxy;\n"
             "  fastcgi_temp_path " + tmp + "/fastcgi;\n"
             "  uwsgi_temp_path " + tmp + "/uwsgi;\n"
             "  scgi_temp_path " + tmp + "/scgi;\n"
             "  server {\n"
             "    listen 127.0.0.1:" + std::to_string(h2_port_) + " ssl http2;\n"
             "    ssl_certificate " + certificate_.ca_file().string() + ";\n"
             "    ssl_certificate_key " + certificate_.key_file().string() + ";\n"
             "    root " + www.string() + ";\n"
             "    location = /protocol { return 200 \"$server_protocol\"; }\n"
             "  }\n"
             "}\n");
  // clang-format on
  // Ended with the test process even when that dies without stopping it.
  nginx_ = std::make_unique<ChildProcess>(
      ChildOptions{"/usr/bin/setpriv",
                   {"--pdeathsig", "TERM", "nginx", "-p", dir, "-c", (folder / "nginx.conf").string(), "-e",
                    (folder / "nginx-error.log").string(), "-g", "daemon off;"},
                   std::nullopt,
                   std::nullopt});
  if (!wait_for([&] { return !refuses_connections(static_cast<std::uint16_t>(h2_port_)); }, std::chrono::seconds(10))) {
    throw std::runtime_error("nginx did not listen: " + read_file(folder / "nginx-error.log"));
  }
}

}  // namespace quillmor::testing

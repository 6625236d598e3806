#include "support/test_cdn.h"

#include <cstdio>

namespace quillmor::testing {
namespace {

async::Task<bool> send_reply(HttpExchange& exchange, CdnReply reply) {
  if (reply.raw) {
    co_await exchange.send(*reply.raw);
    co_return false;
  }
  if (!reply.chunked) co_return co_await exchange.answer(reply.status, reply.body, reply.headers);
  std::string wire = "HTTP/1.1 " + std::to_string(reply.status) + " " + std::string(reason_phrase(reply.status)) +
                     "\r\n";
  for (const auto& [name, value] : reply.headers) wire += name + ": " + value + "\r\n";
  wire += "Transfer-Encoding: chunked\r\n\r\n";
  if (!reply.body.empty()) {
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", reply.body.size());
    wire += size + reply.body + "\r\n";
  }
  wire += "0\r\n\r\n";
  co_return co_await exchange.send(wire);
}

}  // namespace

TestCdn::TestCdn() {
  peer_.fallback([](HttpExchange& exchange) { return send_reply(exchange, CdnReply{404, "not here"}); });
}

TestCdn::~TestCdn() { peer_.stop(); }

void TestCdn::serve(const std::string& path, Handler handler) {
  peer_.route(path, [handler = std::move(handler)](HttpExchange& exchange) {
    return send_reply(exchange, handler(exchange.request.query()));
  });
}

void TestCdn::serve(const std::string& path, CdnReply reply) {
  serve(path, [reply](const std::string&) { return reply; });
}

void TestCdn::remove(const std::string& path) { peer_.unroute(path); }

std::vector<std::string> TestCdn::requests() const {
  std::vector<std::string> targets;
  for (const auto& request : peer_.requests()) targets.push_back(request.target);
  return targets;
}

}  // namespace quillmor::testing

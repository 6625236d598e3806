#include "support/oauth_server.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <string_view>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/sha.h>

namespace quillmor::testing {
namespace {

namespace asio = async::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;

constexpr std::string_view api_path = "/v1/quillmor";

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string form_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out.push_back(' ');
    } else if (text[i] == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 && hex_digit(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

struct Reply {
  unsigned status = 200;
  std::string content_type = "application/json";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

std::string json_text(const nlohmann::ordered_json& value) { return value.dump(); }

Reply oauth_refusal(std::string_view code) {
  return Reply{400, "application/json", json_text({{"error", code}}), {}};
}

std::string serialise(const Reply& reply) {
  std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " Scripted\r\n";
  out += "Content-Type: " + reply.content_type + "\r\n";
  for (const auto& [name, value] : reply.headers) out += name + ": " + value + "\r\n";
  out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n\r\n";
  out += reply.body;
  return out;
}

async::Task<bool> read_more(tcp::socket& socket, std::string& buffer) {
  char chunk[4096];
  async::error_code ec;
  std::size_t n = co_await socket.async_read_some(asio::buffer(chunk), asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return false;
  buffer.append(chunk, n);
  co_return true;
}

OAuthRequest parse_head(std::string_view head, std::size_t& content_length) {
  OAuthRequest request;
  auto line_end = head.find("\r\n");
  std::string_view request_line = head.substr(0, line_end);
  auto space = request_line.find(' ');
  auto space2 = request_line.find(' ', space + 1);
  request.method = std::string(request_line.substr(0, space));
  request.target = std::string(request_line.substr(space + 1, space2 - space - 1));
  std::string_view rest = line_end == std::string_view::npos ? std::string_view() : head.substr(line_end + 2);
  while (!rest.empty()) {
    auto end = rest.find("\r\n");
    std::string_view line = rest.substr(0, end);
    auto colon = line.find(':');
    if (colon != std::string_view::npos) {
      std::string name = lower(line.substr(0, colon));
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      if (name == "content-length") content_length = std::stoul(std::string(value));
      if (name == "authorization") request.authorization = std::string(value);
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 2);
  }
  return request;
}

// base64url without padding of SHA-256(verifier): what a PKCE challenge must be.
std::string s256(std::string_view verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  std::string out(4 * ((sizeof digest + 2) / 3) + 1, '\0');
  out.resize(static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), digest, sizeof digest)));
  std::replace(out.begin(), out.end(), '+', '-');
  std::replace(out.begin(), out.end(), '/', '_');
  out.erase(out.find_last_not_of('=') + 1);
  return out;
}

async::Task<void> stay_silent(tcp::socket& socket) {
  // Until the server goes away.
  asio::steady_timer forever(socket.get_executor(), asio::steady_timer::time_point::max());
  async::error_code ignored;
  co_await forever.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

}  // namespace

// What one request gets: bytes to write, or a scripted silence.
struct OAuthServer::Outcome {
  std::optional<ScriptedAnswer::Kind> silence;
  std::string wire;
};

std::vector<std::pair<std::string, std::string>> parse_form(std::string_view body) {
  std::vector<std::pair<std::string, std::string>> pairs;
  while (!body.empty()) {
    auto amp = body.find('&');
    std::string_view piece = body.substr(0, amp);
    auto eq = piece.find('=');
    pairs.emplace_back(form_decode(piece.substr(0, eq)),
                       eq == std::string_view::npos ? std::string() : form_decode(piece.substr(eq + 1)));
    if (amp == std::string_view::npos) break;
    body.remove_prefix(amp + 1);
  }
  return pairs;
}

std::optional<std::string> form_value(std::string_view body, std::string_view name) {
  for (auto& [key, value] : parse_form(body)) {
    if (key == name) return value;
  }
  return std::nullopt;
}

struct OAuthServer::State {
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::uint64_t next_id = 1;
  std::uint64_t expires_in = 3600;
  std::set<std::string> refresh_tokens;
  std::set<std::string> access_tokens;
  std::deque<ScriptedAnswer> script;
  bool held = false;
  int refusals = 0;
  std::vector<OAuthRequest> token_requests;
  std::vector<OAuthRequest> resource_requests;
  std::vector<OAuthRequest> revoke_requests;
  struct Grant {
    std::string challenge;
    std::string redirect_uri;
  };
  std::map<std::string, Grant> codes;  // issued and not yet exchanged
  std::deque<ScriptedAnswer> revoke_script;
  std::unique_ptr<asio::steady_timer> gate;  // used on the server's thread only
};

void OAuthServer::record_token_request(State& state, const OAuthRequest& request) {
  {
    std::lock_guard lock(state.mutex);
    state.token_requests.push_back(request);
  }
  state.changed.notify_all();
}

async::Task<void> OAuthServer::wait_while_held(std::shared_ptr<State> state) {
  for (;;) {
    {
      std::lock_guard lock(state->mutex);
      if (!state->held) co_return;
    }
    async::error_code ignored;
    co_await state->gate->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }
}

OAuthServer::Outcome OAuthServer::answer_token_request(State& state, const OAuthRequest& request) {
  std::lock_guard lock(state.mutex);
  if (!state.script.empty()) {
    ScriptedAnswer next = std::move(state.script.front());
    state.script.pop_front();
    if (next.kind != ScriptedAnswer::Kind::Answer) return Outcome{next.kind, {}};
    return Outcome{std::nullopt, serialise(Reply{next.status, next.content_type, next.body, {}})};
  }
  const auto grant = form_value(request.body, "grant_type");
  const auto refresh = form_value(request.body, "refresh_token");
  if (form_value(request.body, "client_id") != "launcher") return Outcome{std::nullopt, serialise(oauth_refusal("invalid_client"))};
  if (grant == "authorization_code") return answer_code_grant(state, request);
  if (grant != "refresh_token") return Outcome{std::nullopt, serialise(oauth_refusal("unsupported_grant_type"))};
  if (!refresh || !state.refresh_tokens.contains(*refresh)) return Outcome{std::nullopt, serialise(oauth_refusal("invalid_grant"))};
  // Rotation: the refresh token just used is spent.
  state.refresh_tokens.erase(*refresh);
  return issue_tokens(state);
}

OAuthServer::Outcome OAuthServer::answer_code_grant(State& state, const OAuthRequest& request) {
  const auto code = form_value(request.body, "code");
  const auto verifier = form_value(request.body, "code_verifier");
  const auto redirect_uri = form_value(request.body, "redirect_uri");
  auto grant = code ? state.codes.find(*code) : state.codes.end();
  if (grant == state.codes.end() || !verifier || !redirect_uri) {
    return Outcome{std::nullopt, serialise(oauth_refusal("invalid_grant"))};
  }
  const State::Grant expected = grant->second;
  state.codes.erase(grant);  // a code is spent by its first use, good or bad
  if (s256(*verifier) != expected.challenge || *redirect_uri != expected.redirect_uri) {
    return Outcome{std::nullopt, serialise(oauth_refusal("invalid_grant"))};
  }
  return issue_tokens(state);
}

OAuthServer::Outcome OAuthServer::issue_tokens(State& state) {
  const std::string id = std::to_string(state.next_id++);
  std::string access = "access-" + id, next_refresh = "refresh-" + id;
  state.access_tokens.insert(access);
  state.refresh_tokens.insert(next_refresh);
  return Outcome{std::nullopt, serialise(Reply{200, "application/json",
                                               json_text({{"access_token", access},
                                                          {"token_type", "Bearer"},
                                                          {"expires_in", state.expires_in},
                                                          {"refresh_token", next_refresh}}),
                                               {}})};
}

OAuthServer::Outcome OAuthServer::answer_revocation(State& state, const OAuthRequest& request) {
  std::lock_guard lock(state.mutex);
  state.revoke_requests.push_back(request);
  state.changed.notify_all();
  if (!state.revoke_script.empty()) {
    ScriptedAnswer next = std::move(state.revoke_script.front());
    state.revoke_script.pop_front();
    if (next.kind != ScriptedAnswer::Kind::Answer) return Outcome{next.kind, {}};
    return Outcome{std::nullopt, serialise(Reply{next.status, next.content_type, next.body, {}})};
  }
  if (auto token = form_value(request.body, "token")) {
    state.refresh_tokens.erase(*token);
    state.access_tokens.erase(*token);
  }
  return Outcome{std::nullopt, serialise(Reply{200, "application/json", "{}", {}})};
}

OAuthServer::Outcome OAuthServer::answer_other(State& state, const OAuthRequest& request) {
  if (request.target != std::string(api_path) + "/me") return Outcome{std::nullopt, serialise(Reply{404, "text/plain", "not found", {}})};
  std::lock_guard lock(state.mutex);
  state.resource_requests.push_back(request);
  const std::string prefix = "Bearer ";
  const bool bearer = request.authorization && request.authorization->starts_with(prefix);
  const bool valid = bearer && state.access_tokens.contains(request.authorization->substr(prefix.size()));
  if (state.refusals > 0 || !valid) {
    if (state.refusals > 0) --state.refusals;
    return Outcome{std::nullopt, serialise(Reply{401, "application/json", json_text({{"code", "unauthorized"}}),
                                                 {{"WWW-Authenticate", "Bearer"}}})};
  }
  return Outcome{std::nullopt, serialise(Reply{200, "application/json", json_text({{"id", "player-1"}, {"name", "Player"}}), {}})};
}

OAuthServer::OAuthServer() : acceptor_(context_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)), state_(std::make_shared<State>()) {
  state_->gate = std::make_unique<asio::steady_timer>(context_, asio::steady_timer::time_point::max());
  asio::co_spawn(context_, accept_loop(), asio::detached);
  thread_ = std::thread([this] { context_.run(); });
}

OAuthServer::~OAuthServer() {
  context_.stop();
  thread_.join();
}

std::string OAuthServer::api_url() const {
  return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + std::string(api_path);
}

std::string OAuthServer::issue_refresh_token() {
  std::lock_guard lock(state_->mutex);
  std::string token = "refresh-" + std::to_string(state_->next_id++);
  state_->refresh_tokens.insert(token);
  return token;
}

std::string OAuthServer::issue_code(const std::string& challenge, const std::string& redirect_uri) {
  std::lock_guard lock(state_->mutex);
  std::string code = "code-" + std::to_string(state_->next_id++);
  state_->codes[code] = State::Grant{challenge, redirect_uri};
  return code;
}

void OAuthServer::script_revocation(ScriptedAnswer next) {
  std::lock_guard lock(state_->mutex);
  state_->revoke_script.push_back(std::move(next));
}

std::vector<OAuthRequest> OAuthServer::revoke_requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->revoke_requests;
}

void OAuthServer::set_expires_in(std::uint64_t seconds) {
  std::lock_guard lock(state_->mutex);
  state_->expires_in = seconds;
}

void OAuthServer::script(ScriptedAnswer next) {
  std::lock_guard lock(state_->mutex);
  state_->script.push_back(std::move(next));
}

void OAuthServer::hold_token_answers() {
  std::lock_guard lock(state_->mutex);
  state_->held = true;
}

void OAuthServer::release_token_answers() {
  {
    std::lock_guard lock(state_->mutex);
    state_->held = false;
  }
  asio::post(context_, [state = state_] { state->gate->cancel(); });
}

void OAuthServer::expire_access_tokens() {
  std::lock_guard lock(state_->mutex);
  state_->access_tokens.clear();
}

void OAuthServer::refuse_resource_requests(int count) {
  std::lock_guard lock(state_->mutex);
  state_->refusals = count;
}

bool OAuthServer::refresh_token_valid(const std::string& token) const {
  std::lock_guard lock(state_->mutex);
  return state_->refresh_tokens.contains(token);
}

std::vector<OAuthRequest> OAuthServer::token_requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->token_requests;
}

std::vector<OAuthRequest> OAuthServer::resource_requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->resource_requests;
}

bool OAuthServer::wait_for_token_requests(std::size_t count) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, 30s, [&] { return state_->token_requests.size() >= count; });
}

async::Task<void> OAuthServer::accept_loop() {
  for (;;) {
    async::error_code ec;
    tcp::socket socket = co_await acceptor_.async_accept(asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    asio::co_spawn(context_, serve(std::move(socket)), asio::detached);
  }
}

async::Task<void> OAuthServer::serve(tcp::socket socket) {
  std::shared_ptr<State> state = state_;
  std::string buffer;
  for (;;) {
    std::size_t head_end;
    while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
      if (!co_await read_more(socket, buffer)) co_return;
    }
    std::size_t content_length = 0;
    OAuthRequest request = parse_head(std::string_view(buffer.data(), head_end), content_length);
    while (buffer.size() < head_end + 4 + content_length) {
      if (!co_await read_more(socket, buffer)) co_return;
    }
    request.body = buffer.substr(head_end + 4, content_length);
    buffer.erase(0, head_end + 4 + content_length);

    const bool token_request = request.target == std::string(api_path) + "/oauth/token" && request.method == "POST";
    if (token_request) {
      record_token_request(*state, request);
      co_await wait_while_held(state);
    }
    const bool revocation = request.target == std::string(api_path) + "/oauth/revoke" && request.method == "POST";
    Outcome outcome = token_request ? answer_token_request(*state, request)
                      : revocation  ? answer_revocation(*state, request)
                                    : answer_other(*state, request);
    if (outcome.silence == ScriptedAnswer::Kind::Drop) {
      // Mid-answer: a connection closed before any answer would be retried by the client.
      async::error_code ignored;
      const std::string partial = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{\"access";
      co_await asio::async_write(socket, asio::buffer(partial), asio::redirect_error(asio::use_awaitable, ignored));
      co_return;  // closes the socket
    }
    if (outcome.silence == ScriptedAnswer::Kind::Hang) {
      co_await stay_silent(socket);
      co_return;
    }
    async::error_code ec;
    co_await asio::async_write(socket, asio::buffer(outcome.wire), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
  }
}

}  // namespace quillmor::testing

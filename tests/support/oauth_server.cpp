/*
 * Answers the token, revocation and "/me" requests from one State guarded by a mutex, through the
 * HTTP peer's fallback handler. respond sorts each request by method and path, holds token
 * requests while asked, then takes an Outcome from a scripted queue or from the normal rules. It
 * then sends a cut-off answer, stays silent, or writes the reply. One counter numbers codes and
 * tokens, so a pair from issue_tokens shares its number ("access-4", "refresh-4"). The test thread
 * and the connection coroutines both reach State, always under its mutex.
 */
#include "support/oauth_server.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <string_view>

#include <openssl/evp.h>
#include <openssl/sha.h>
#include <nlohmann/json.hpp>

namespace quillmor::testing {
namespace {

using namespace std::chrono_literals;

// Every served path lies under this prefix; an exact match is needed, so a query string makes a
// target unknown.
constexpr std::string_view kApiPath = "/v1/quillmor";

// The extra headers follow the Content-Type header that respond always writes first.
struct Reply {
  unsigned status = 200;
  std::string content_type = "application/json";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

std::string json_text(const nlohmann::ordered_json& value) { return value.dump(); }

Reply oauth_refusal(std::string_view code) { return Reply{400, "application/json", json_text({{"error", code}}), {}}; }

// base64url without padding of SHA-256(verifier): what a PKCE challenge must be.
std::string s256(std::string_view verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  // A 32-byte digest needs 4 * 11 = 44 characters, plus one for the NUL that EVP_EncodeBlock
  // writes; the resize then keeps the 44 it reports.
  std::string out(4 * ((sizeof digest + 2) / 3) + 1, '\0');
  out.resize(
      static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), digest, sizeof digest)));
  std::replace(out.begin(), out.end(), '+', '-');
  std::replace(out.begin(), out.end(), '/', '_');
  // 32 bytes leave a remainder of 2, so the 44 characters end in one '=', and 43 are left after
  // stripping it.
  out.erase(out.find_last_not_of('=') + 1);
  return out;
}

}  // namespace

// What one request gets: an answer, or a scripted silence.
struct OAuthServer::Outcome {
  // When set, the reply is ignored.
  std::optional<ScriptedAnswer::Kind> silence;
  Reply reply;
};

struct OAuthServer::State {
  mutable std::mutex mutex;
  // Shared by codes, refresh tokens and access tokens, so no number is handed out twice.
  std::uint64_t next_id = 1;
  std::uint64_t expires_in = 3600;
  std::set<std::string> refresh_tokens;
  std::set<std::string> access_tokens;
  std::deque<ScriptedAnswer> script;
  bool held = false;
  // Counts down by one for each "/me" request it refuses.
  int refusals = 0;
  struct Grant {
    std::string challenge;
    std::string redirect_uri;
  };
  std::map<std::string, Grant> codes;  // issued and not yet exchanged
  // Consumed only by revocation requests, separately from the token script.
  std::deque<ScriptedAnswer> revoke_script;
};

// Polls every 2 ms instead of waiting to be woken, and drops the lock before each pause so the
// test thread can clear the flag. A released request is answered at its next check.
async::Task<void> OAuthServer::wait_while_held(HttpExchange& exchange, const State& state) {
  for (;;) {
    {
      std::lock_guard lock(state.mutex);
      if (!state.held) co_return;
    }
    co_await exchange.pause(std::chrono::milliseconds(2));
  }
}

OAuthServer::Outcome OAuthServer::answer_token_request(State& state, const HttpRequest& request) {
  // The lock is held for the whole answer, including the helpers below, which do not lock on their
  // own.
  std::lock_guard lock(state.mutex);
  // A scripted answer is taken before the body is read, so it applies whatever was sent and spends
  // no refresh token.
  if (!state.script.empty()) {
    ScriptedAnswer next = std::move(state.script.front());
    state.script.pop_front();
    if (next.kind != ScriptedAnswer::Kind::Answer) return Outcome{next.kind, {}};
    return Outcome{std::nullopt, (Reply{next.status, next.content_type, next.body, next.headers})};
  }
  const auto grant = form_value(request.body, "grant_type");
  const auto refresh = form_value(request.body, "refresh_token");
  // client_id is checked first: a valid refresh token sent with another client id still gets
  // invalid_client.
  if (form_value(request.body, "client_id") != "launcher")
    return Outcome{std::nullopt, (oauth_refusal("invalid_client"))};
  if (grant == "authorization_code") return answer_code_grant(state, request);
  if (grant != "refresh_token") return Outcome{std::nullopt, (oauth_refusal("unsupported_grant_type"))};
  // An unknown or already spent refresh token both end here.
  if (!refresh || !state.refresh_tokens.contains(*refresh))
    return Outcome{std::nullopt, (oauth_refusal("invalid_grant"))};
  // Rotation: the refresh token just used is spent.
  state.refresh_tokens.erase(*refresh);
  return issue_tokens(state);
}

OAuthServer::Outcome OAuthServer::answer_code_grant(State& state, const HttpRequest& request) {
  const auto code = form_value(request.body, "code");
  const auto verifier = form_value(request.body, "code_verifier");
  const auto redirect_uri = form_value(request.body, "redirect_uri");
  // With no code in the body, the lookup is treated as not found.
  auto grant = code ? state.codes.find(*code) : state.codes.end();
  if (grant == state.codes.end() || !verifier || !redirect_uri) {
    return Outcome{std::nullopt, (oauth_refusal("invalid_grant"))};
  }
  // Copied before the erase, which invalidates the iterator.
  const State::Grant expected = grant->second;
  state.codes.erase(grant);  // a code is spent by its first use, good or bad
  // Because the code is already gone, a retry with the right verifier after a wrong one still gets
  // invalid_grant.
  if (s256(*verifier) != expected.challenge || *redirect_uri != expected.redirect_uri) {
    return Outcome{std::nullopt, (oauth_refusal("invalid_grant"))};
  }
  return issue_tokens(state);
}

// The caller must hold the mutex. Earlier access tokens stay valid; only the spent refresh token
// was removed.
OAuthServer::Outcome OAuthServer::issue_tokens(State& state) {
  const std::string id = std::to_string(state.next_id++);
  std::string access = "access-" + id, next_refresh = "refresh-" + id;
  state.access_tokens.insert(access);
  state.refresh_tokens.insert(next_refresh);
  return Outcome{std::nullopt, (Reply{200,
                                      "application/json",
                                      json_text({{"access_token", access},
                                                 {"token_type", "Bearer"},
                                                 {"expires_in", state.expires_in},
                                                 {"refresh_token", next_refresh}}),
                                      {}})};
}

OAuthServer::Outcome OAuthServer::answer_revocation(State& state, const HttpRequest& request) {
  std::lock_guard lock(state.mutex);
  if (!state.revoke_script.empty()) {
    ScriptedAnswer next = std::move(state.revoke_script.front());
    state.revoke_script.pop_front();
    if (next.kind != ScriptedAnswer::Kind::Answer) return Outcome{next.kind, {}};
    return Outcome{std::nullopt, (Reply{next.status, next.content_type, next.body, next.headers})};
  }
  // A missing or unknown token still gets 200. The value is erased from both sets, so either kind
  // of token can be revoked.
  if (auto token = form_value(request.body, "token")) {
    state.refresh_tokens.erase(*token);
    state.access_tokens.erase(*token);
  }
  return Outcome{std::nullopt, (Reply{200, "application/json", "{}", {}})};
}

OAuthServer::Outcome OAuthServer::answer_other(State& state, const HttpRequest& request) {
  // Any other target, and any method on it, gets 404; that includes a GET to the token path.
  if (request.target != std::string(kApiPath) + "/me")
    return Outcome{std::nullopt, (Reply{404, "text/plain", "not found", {}})};
  std::lock_guard lock(state.mutex);
  const std::string prefix = "Bearer ";
  const auto authorization = request.header("Authorization");
  const bool bearer = authorization && authorization->starts_with(prefix);
  const bool valid = bearer && state.access_tokens.contains(authorization->substr(prefix.size()));
  // A pending refusal is used up by any request, even one with a valid token; after `count` of
  // them, only the token decides.
  if (state.refusals > 0 || !valid) {
    if (state.refusals > 0) --state.refusals;
    return Outcome{
        std::nullopt,
        (Reply{401, "application/json", json_text({{"code", "unauthorized"}}), {{"WWW-Authenticate", "Bearer"}}})};
  }
  return Outcome{std::nullopt,
                 (Reply{200, "application/json", json_text({{"id", "player-1"}, {"name", "Player"}}), {}})};
}

OAuthServer::OAuthServer() : state_(std::make_shared<State>()) {
  // The handler captures `this`, so it must not run after destruction; the destructor stops the
  // peer first.
  peer_.fallback([this](HttpExchange& exchange) { return respond(exchange); });
}

// Stopping first means no connection still answers while the members are torn down.
OAuthServer::~OAuthServer() { peer_.stop(); }

std::string OAuthServer::api_url() const { return peer_.url(kApiPath); }

std::vector<HttpRequest> OAuthServer::logged(const char* method, const std::string& target) const {
  std::vector<HttpRequest> out;
  for (auto& request : peer_.requests()) {
    // A null method matches any method; the target must match exactly.
    if ((method == nullptr || request.method == method) && request.target == target) out.push_back(std::move(request));
  }
  return out;
}

std::string OAuthServer::issue_refresh_token() {
  std::lock_guard lock(state_->mutex);
  // This refresh token comes without an access token, so the first refresh is the first source of
  // one.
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

std::vector<HttpRequest> OAuthServer::revoke_requests() const {
  return logged("POST", std::string(kApiPath) + "/oauth/revoke");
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
}

void OAuthServer::expire_access_tokens() {
  std::lock_guard lock(state_->mutex);
  // Refresh tokens stay valid, so a later refresh yields an access token that "/me" accepts again.
  state_->access_tokens.clear();
}

void OAuthServer::refuse_resource_requests(int count) {
  std::lock_guard lock(state_->mutex);
  // Replaces any remaining count instead of adding to it.
  state_->refusals = count;
}

bool OAuthServer::refresh_token_valid(const std::string& token) const {
  std::lock_guard lock(state_->mutex);
  return state_->refresh_tokens.contains(token);
}

std::vector<HttpRequest> OAuthServer::token_requests() const {
  return logged("POST", std::string(kApiPath) + "/oauth/token");
}

std::vector<HttpRequest> OAuthServer::resource_requests() const {
  return logged(nullptr, std::string(kApiPath) + "/me");
}

bool OAuthServer::wait_for_token_requests(std::size_t count) const {
  const std::string token_path = std::string(kApiPath) + "/oauth/token";
  // Counts POSTs to the token path in the peer's log, scripted and held ones included, and returns
  // what the peer's wait returns after 30 s at most.
  return peer_.wait_for_requests(
      [&](const std::vector<HttpRequest>& requests) {
        return static_cast<std::size_t>(
                   std::count_if(requests.begin(), requests.end(), [&](const HttpRequest& request) {
                     return request.method == "POST" && request.target == token_path;
                   })) >= count;
      },
      30s);
}

async::Task<bool> OAuthServer::respond(HttpExchange& exchange) {
  // The local shared_ptr keeps State alive for as long as this coroutine runs, across its
  // suspensions.
  std::shared_ptr<State> state = state_;
  const HttpRequest& request = exchange.request;
  const bool token_request = request.target == std::string(kApiPath) + "/oauth/token" && request.method == "POST";
  // The wait comes before the outcome is chosen, so answers scripted while held still apply to the
  // waiting requests.
  if (token_request) co_await wait_while_held(exchange, *state);
  const bool revocation = request.target == std::string(kApiPath) + "/oauth/revoke" && request.method == "POST";
  Outcome outcome = token_request ? answer_token_request(*state, request)
                    : revocation  ? answer_revocation(*state, request)
                                  : answer_other(*state, request);
  if (outcome.silence == ScriptedAnswer::Kind::Drop) {
    // Mid-answer: a connection closed before any answer would be retried by the client.
    co_await exchange.send("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{\"access");
    co_return false;
  }
  if (outcome.silence == ScriptedAnswer::Kind::Hang) {
    co_await exchange.forever();
    co_return false;
  }
  std::vector<std::pair<std::string, std::string>> headers;
  headers.emplace_back("Content-Type", outcome.reply.content_type);
  headers.insert(headers.end(), outcome.reply.headers.begin(), outcome.reply.headers.end());
  // Every answer, normal or scripted, carries this reason phrase.
  const std::optional<std::string_view> reason = std::string_view("Scripted");
  co_return co_await exchange.answer(outcome.reply.status, outcome.reply.body, headers, reason);
}

}  // namespace quillmor::testing

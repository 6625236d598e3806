#pragma once
// A small web API on 127.0.0.1 for session tests: an OAuth token endpoint that rotates refresh
// tokens ("/oauth/token" under the API URL) and one protected resource ("/me") that wants a
// current access token. Faults can be scripted for the next token requests, and token answers
// can be held back to line up concurrent callers. Plain HTTP/1.1 with keep-alive, on the shared
// HTTP peer.

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "async/asio.h"
#include "support/http_peer.h"

namespace quillmor::testing {

// A scripted answer of the token endpoint, used in place of the normal one.
struct ScriptedAnswer {
  enum class Kind {
    Answer,  // status, content type, body and further headers as given
    Drop,    // the connection is closed in the middle of an answer (a 200 head, part of its body)
    Hang,    // no answer at all, the connection stays open
  };
  Kind kind = Kind::Answer;
  unsigned status = 200;
  std::string content_type = "application/json";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers = {};
};

class OAuthServer {
 public:
  OAuthServer();
  ~OAuthServer();
  OAuthServer(const OAuthServer&) = delete;
  OAuthServer& operator=(const OAuthServer&) = delete;

  // "http://127.0.0.1:{port}/v1/quillmor"
  std::string api_url() const;

  // A refresh token the endpoint accepts once, as after a sign-in.
  std::string issue_refresh_token();
  // The lifetime sent with every new access token (default 3600 s).
  void set_expires_in(std::uint64_t seconds);
  // The next token requests get these, in order, before the normal behaviour resumes. A scripted
  // answer leaves the refresh token it was sent as valid as it was.
  void script(ScriptedAnswer next);
  // While held, token requests wait unanswered; release answers them all.
  void hold_token_answers();
  void release_token_answers();
  // Every issued access token stops being accepted by "/me".
  void expire_access_tokens();
  // The next `count` requests to "/me" are refused with 401 whatever their token.
  void refuse_resource_requests(int count);

  // An authorization code for a sign-in with this PKCE challenge (S256) and redirect URI, as the
  // site hands out after the user agreed. The endpoint exchanges it once, for the verifier that
  // matches the challenge and the same redirect URI; anything else is "invalid_grant".
  std::string issue_code(const std::string& challenge, const std::string& redirect_uri);
  // The next revocation requests get these, in order, in place of the normal 200 answer.
  void script_revocation(ScriptedAnswer next);

  bool refresh_token_valid(const std::string& token) const;
  std::vector<HttpRequest> token_requests() const;
  std::vector<HttpRequest> resource_requests() const;
  std::vector<HttpRequest> revoke_requests() const;
  // Waits (generously) until at least `count` token requests have arrived.
  bool wait_for_token_requests(std::size_t count) const;

 private:
  struct State;
  struct Outcome;
  static async::Task<void> wait_while_held(HttpExchange& exchange, const State& state);
  static Outcome answer_token_request(State& state, const HttpRequest& request);
  static Outcome answer_other(State& state, const HttpRequest& request);
  static Outcome answer_code_grant(State& state, const HttpRequest& request);
  static Outcome answer_revocation(State& state, const HttpRequest& request);
  static Outcome issue_tokens(State& state);
  async::Task<bool> respond(HttpExchange& exchange);
  std::vector<HttpRequest> logged(const char* method, const std::string& target) const;

  std::shared_ptr<State> state_;
  // Last: its connections go before the state they answer from.
  HttpPeer peer_;
};

}  // namespace quillmor::testing

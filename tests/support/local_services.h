#pragma once
// The local services an end-to-end test talks to: their state folder (named by
// QUILLMOR_SERVICES_STATE), the admin interface on the web API's origin, the request log, and a
// user who signs in on the site's consent page.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "account/session.h"
#include "async/runtime.h"
#include "base/error/result.h"
#include "http/client.h"

namespace quillmor::testing {

// How the services write a secret in their logs and admin answers.
std::string fingerprint(std::string_view secret);

// A plain client for the tests' own calls to the services (admin, pages), trusting their CA and
// giving up on a call after 30 s; throws when it cannot be made.
std::shared_ptr<http::Client> services_client(async::Runtime& runtime);

// A fetch run to its end; a failure to get any answer throws.
http::BufferedResponse fetch(async::Runtime& runtime, http::Client& client, http::Request request);

class LocalServices {
 public:
  // The running services of this test run, or what is missing (no QUILLMOR_SERVICES_STATE, or
  // no services behind it), worded for the test's failure.
  static Result<LocalServices, std::string> find();

  const std::filesystem::path& state() const { return state_; }
  const std::string& admin_token() const { return admin_token_; }

  // A call to the admin interface; its answer as JSON (null when empty). An answer of 300 or
  // more throws.
  nlohmann::json admin(async::Runtime& runtime, http::Client& client, std::string method, std::string path,
                       std::optional<nlohmann::json> body = {}) const;

  // Runs the services' own tool on this state folder (`local-services --state DIR args...`) and
  // answers its standard output; a failing run fails the test.
  std::string run_tool(const std::vector<std::string>& args) const;

  // Every entry of the request log so far, in order.
  std::vector<nlohmann::json> request_log() const;
  // Reads the request log again until `complete` accepts what it holds, and answers that; none
  // when that did not happen within `limit`. Waiting is needed because an entry is written
  // only once its answer is complete.
  using LogCheck = std::function<bool(const std::vector<nlohmann::json>&)>;
  std::optional<std::vector<nlohmann::json>> await_log(
      const LogCheck& complete, std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

 private:
  LocalServices(std::filesystem::path state, std::string admin_token)
      : state_(std::move(state)), admin_token_(std::move(admin_token)) {}

  std::filesystem::path state_;
  std::string admin_token_;
};

// The user allows the launcher on the site's consent page; the code comes back on the redirect
// (read, not followed) and `session` exchanges it. Fails the test where a step goes wrong.
void sign_in_on_site(async::Runtime& runtime, http::Client& client, account::Session& session);

}  // namespace quillmor::testing

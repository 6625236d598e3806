#include "support/local_services.h"

#include <openssl/sha.h>
#include <sodium.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <span>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "base/config/config.h"
#include "base/url/url.h"
#include "build_settings.h"
#include "platform/random.h"
#include "support/child_process.h"
#include "support/paths.h"
#include "support/run_task.h"

namespace quillmor::testing {
namespace {

std::string base64url(const unsigned char* bytes, std::size_t size) {
  std::string out(sodium_base64_encoded_len(size, sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes, size, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  out.resize(std::strlen(out.c_str()));
  return out;
}

std::string s256(const std::string& verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  return base64url(digest, sizeof digest);
}

}  // namespace

std::string fingerprint(std::string_view secret) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(secret.data()), secret.size(), digest);
  static constexpr char hex[] = "0123456789abcdef";
  std::string out = "sha256:";
  for (int i = 0; i < 8; ++i) {
    out.push_back(hex[digest[i] >> 4]);
    out.push_back(hex[digest[i] & 0xf]);
  }
  return out;
}

std::shared_ptr<http::Client> services_client(async::Runtime& runtime) {
  http::ClientOptions options;
  options.user_agent = "quillmor-e2e";
  options.total_timeout = std::chrono::seconds(30);
  options.extra_ca_file = std::string(build::settings().extra_ca_file);
  auto client = http::Client::create(runtime.executor(), options);
  if (!client) throw std::runtime_error(client.error().message);
  return std::move(*client);
}

http::BufferedResponse fetch(async::Runtime& runtime, http::Client& client, http::Request request) {
  auto response = testing::run(runtime, client.fetch(std::move(request)));
  if (!response) throw std::runtime_error(response.error().message);
  return std::move(*response);
}

Result<LocalServices, std::string> LocalServices::find() {
  const char* state = std::getenv("QUILLMOR_SERVICES_STATE");
  if (state == nullptr || *state == '\0') {
    return std::string(
        "QUILLMOR_SERVICES_STATE is not set: start the local services (tools/local-services/local-services "
        "--state DIR --background), configure the build with -DQUILLMOR_DEPLOYMENT_FILE=DIR/urls.env and run "
        "the end-to-end tests through ctest -L e2e (scripts/test does all of it)");
  }
  const std::filesystem::path folder(state);
  std::ifstream token_file(folder / "admin.token");
  std::string token;
  if (!(token_file >> token)) {
    return "the local services are not running: " + (folder / "admin.token").string() + " cannot be read";
  }
  return LocalServices(folder, std::move(token));
}

nlohmann::json LocalServices::admin(async::Runtime& runtime, http::Client& client, std::string method, std::string path,
                                    std::optional<nlohmann::json> body) const {
  auto api = url::Url::parse(build::settings().api_url);
  if (!api) throw std::runtime_error("the build's API URL does not parse");
  http::Request request;
  request.method = std::move(method);
  request.url = api->origin() + path;
  request.headers = {{"X-Admin-Token", admin_token_}};
  if (body) {
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = body->dump();
  }
  auto response = fetch(runtime, client, std::move(request));
  if (response.head.status >= 300) throw std::runtime_error("admin " + path + ": " + response.body);
  return response.body.empty() ? nlohmann::json() : nlohmann::json::parse(response.body);
}

std::string LocalServices::run_tool(const std::vector<std::string>& args) const {
  std::vector<std::string> argv = {"--state", state_.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  auto finished =
      testing::run_to_end(testing::ChildOptions{testing::source_dir() / "tools/local-services/local-services",
                                                std::move(argv), std::nullopt, std::nullopt},
                          "");
  std::string command = "local-services";
  for (const auto& arg : args) command += " " + arg;
  EXPECT_EQ(finished.status, 0) << command << "\n" << finished.out << finished.err;
  return finished.out;
}

std::vector<nlohmann::json> LocalServices::request_log() const {
  std::vector<nlohmann::json> entries;
  std::ifstream log(state_ / "requests.log");
  for (std::string line; std::getline(log, line);) {
    // A line being written is not whole yet; it is read on the next pass.
    auto entry = nlohmann::json::parse(line, nullptr, false);
    if (!entry.is_discarded()) entries.push_back(std::move(entry));
  }
  return entries;
}

std::optional<std::vector<nlohmann::json>> LocalServices::await_log(const LogCheck& complete,
                                                                    std::chrono::milliseconds limit) const {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  do {
    auto entries = request_log();
    if (complete(entries)) return entries;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < give_up);
  return std::nullopt;
}

void sign_in_on_site(async::Runtime& runtime, http::Client& client, account::Session& session) {
  unsigned char random[32];
  ASSERT_TRUE(platform::random_bytes(std::as_writable_bytes(std::span(random))));
  const std::string verifier = base64url(random, sizeof random);
  const std::string redirect_uri = "http://127.0.0.1:9/callback";
  const std::string query = url::form_encode({{"client_id", "launcher"},
                                              {"redirect_uri", redirect_uri},
                                              {"response_type", "code"},
                                              {"code_challenge", s256(verifier)},
                                              {"code_challenge_method", "S256"},
                                              {"state", "e2e"}});
  auto page_url = config::join_path(session.config.site_url, "/launcher/authorize?" + query);
  ASSERT_TRUE(page_url);
  http::Request page_request;
  page_request.url = page_url->href();
  auto page = fetch(runtime, client, std::move(page_request));
  ASSERT_EQ(page.head.status, 200u) << page.body;
  const std::string marker = "name=\"request\" value=\"";
  auto at = page.body.find(marker);
  ASSERT_NE(at, std::string::npos) << page.body;
  at += marker.size();
  const std::string request_id = page.body.substr(at, page.body.find('"', at) - at);

  http::Request decision;
  decision.method = "POST";
  decision.url = config::join_path(session.config.site_url, "/launcher/authorize")->href();
  decision.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  decision.body = url::form_encode({{"request", request_id}, {"decision", "allow"}});
  auto redirect = fetch(runtime, client, std::move(decision));
  ASSERT_EQ(redirect.head.status, 303u) << redirect.body;
  auto location = url::Url::parse(std::string(redirect.head.header("Location").value_or("")));
  ASSERT_TRUE(location);
  std::optional<std::string> code;
  for (auto& [name, value] : url::form_decode(location->query().value_or(""))) {
    if (name == "code") code = value;
  }
  ASSERT_TRUE(code);

  auto exchanged = testing::run(
      runtime, [](account::Session& s, std::string c, std::string v, std::string r) -> async::Task<Result<void>> {
        auto tokens = co_await s.lock_tokens();
        account::Form form{{"grant_type", "authorization_code"},
                           {"client_id", "launcher"},
                           {"code", std::move(c)},
                           {"code_verifier", std::move(v)},
                           {"redirect_uri", std::move(r)}};
        auto answer = co_await s.token_request(tokens, std::move(form));
        if (!answer) co_return std::move(answer).error();
        co_await s.store(tokens, std::move(*answer));
        co_return Result<void>();
      }(session, *code, verifier, redirect_uri));
  ASSERT_TRUE(exchanged) << exchanged.error().code();
}

}  // namespace quillmor::testing

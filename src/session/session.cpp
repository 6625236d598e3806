#include "session/session.h"

#include <string_view>

#include "build_settings.h"

namespace quillmor::session {
namespace {

std::string keychain_account_for(const url::Url& api_url) {
  std::string_view text = api_url.href();
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return "refresh-token " + std::string(text);
}

}  // namespace

Session::Session(config::Config config_, std::string keychain_account_, std::shared_ptr<http::Client> client_)
    : config(std::move(config_)), keychain_account(std::move(keychain_account_)), client(std::move(client_)) {}

Result<std::shared_ptr<Session>, std::string> Session::create(async::Executor executor, config::Config config,
                                                              std::string user_agent) {
  http::ClientOptions options;
  options.user_agent = std::move(user_agent);
  options.connect_timeout = std::chrono::seconds(10);
  options.total_timeout = std::chrono::seconds(30);
  options.max_redirects = 10;
  options.extra_ca_file = std::string(build::settings().extra_ca_file);
  auto client = http::Client::create(std::move(executor), std::move(options));
  if (!client) return std::string("failed to build HTTP client");
  std::string account = keychain_account_for(config.api_url);
  return std::shared_ptr<Session>(new Session(std::move(config), std::move(account), std::move(*client)));
}

}  // namespace quillmor::session

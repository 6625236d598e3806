#include "updater/launcher_updates.h"

#include <utility>

#include "base/text/ascii.h"

namespace quillmor::updater {
namespace {

constexpr std::string_view kUpdateChannel = "stable";

std::string endpoint_text(const url::Url& cdn_url) {
  std::string_view base = cdn_url.href();
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  std::string text(base);
  text += "/launcher/";
  text += kUpdateChannel;
  text += "/latest.json";
  return text;
}

}  // namespace

bool is_blank(std::string_view key) {
  for (char c : key) {
    if (!text::is_ascii_space(c)) return false;
  }
  return true;
}

void PendingUpdate::replace(std::optional<Update> update) {
  std::lock_guard lock(mutex_);
  update_ = std::move(update);
}

std::optional<Update> PendingUpdate::take_matching(std::string_view version) {
  std::lock_guard lock(mutex_);
  if (!update_ || update_->version != version) return std::nullopt;
  return std::exchange(update_, std::nullopt);
}

void PendingUpdate::restore_if_empty(Update update) {
  std::lock_guard lock(mutex_);
  if (!update_) update_ = std::move(update);
}

LauncherUpdates::LauncherUpdates(url::Url endpoint_, std::unique_ptr<SelfUpdate> component_)
    : endpoint(std::move(endpoint_)), enabled(component_ != nullptr), component(std::move(component_)) {}

Result<std::shared_ptr<LauncherUpdates>, std::string> LauncherUpdates::create(const config::Config& config,
                                                                              std::string_view public_key,
                                                                              Environment environment) {
  auto endpoint = url::Url::parse(endpoint_text(config.cdn_url));
  if (!endpoint) return std::string("CDN URL is validated in config");
  // Whether or not this build updates itself, an earlier run's download is nobody's any more.
  if (environment.executable) remove_leftover_download(*environment.executable);
  std::unique_ptr<SelfUpdate> component;
  if (!is_blank(public_key)) {
    auto key = minisign::read_public_key_setting(public_key);
    if (!key) return "the update public key: " + key.error();
    SelfUpdateOptions options;
    options.own_version = std::move(environment.own_version);
    options.executable = std::move(environment.executable);
    options.user_agent = std::move(environment.user_agent);
    options.extra_ca_file = std::move(environment.extra_ca_file);
    auto made = SelfUpdate::create(std::move(environment.executor), *key, std::move(options));
    if (!made) return std::move(made).error();
    component = std::move(*made);
  }
  return std::shared_ptr<LauncherUpdates>(new LauncherUpdates(std::move(*endpoint), std::move(component)));
}

void LauncherUpdates::hold_until_restart(RestartHold hold) {
  std::lock_guard lock(restart_mutex_);
  restart_.emplace(std::move(hold));
}

std::string pubkey(const bridge::AppManifest& manifest) {
  const auto& settings = manifest.updater;
  if (!settings.is_object()) return {};
  auto it = settings.find("pubkey");
  if (it == settings.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

}  // namespace quillmor::updater

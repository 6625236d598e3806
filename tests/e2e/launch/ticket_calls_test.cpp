// The launch's web-API calls against the local services: the account, the launch with its
// server, tickets through the fetcher, and the answers a strict reader refuses (a port out of
// range, a repeated key, an oversized body), problem codes with their status, 401 and a
// signed-out session.
//
// The services are shared with the other end-to-end tests: every fault here is used up by this
// test or removed when it ends, and its requests carry a User-Agent of their own.

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "account/session.h"
#include "base/config/config.h"
#include "build_settings.h"
#include "game/hwid/hardware_id.h"
#include "game/hwid/values.h"
#include "game/ticket/calls.h"
#include "game/ticket/fetcher.h"
#include "game/ticket/records.h"
#include "support/local_services.h"
#include "support/session_support.h"

namespace quillmor::game::ticket {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using testing::LocalServices;
using testing::MemoryStore;
using testing::run;

class TicketCallsAgainstLocalServices : public ::testing::Test {
 protected:
  void SetUp() override {
    auto found = LocalServices::find();
    ASSERT_TRUE(found) << found.error();
    services_ = std::move(*found);
    plain_ = testing::services_client(runtime_);
    api_path_ = std::string(config::Config::load().api_url.path());
    session_ = new_session();
    testing::sign_in_on_site(runtime_, *plain_, *session_);
  }

  void TearDown() override {
    for (int id : fault_ids_) {
      try {
        admin("DELETE", "/internal/faults/" + std::to_string(id));
      } catch (const std::exception&) {
        // Used up already.
      }
    }
  }

  std::shared_ptr<account::Session> new_session() {
    account::Session::Options options;
    options.credentials = std::make_shared<MemoryStore>();
    auto session = account::Session::create(runtime_.executor(), config::Config::load(), "quillmor-ticket-e2e",
                                            std::move(options));
    if (!session) throw std::runtime_error(session.error());
    return std::move(*session);
  }

  Json admin(std::string method, std::string path, std::optional<Json> body = {}) {
    return services_->admin(runtime_, *plain_, std::move(method), std::move(path), std::move(body));
  }

  // A rule for the next `times` requests of the API path `path`; removed when the test ends.
  void fault(const std::string& path, Json rule, int times = 1) {
    rule["service"] = "api";
    rule["path"] = api_path_ + path;
    rule["times"] = times;
    auto answer = admin("POST", "/internal/faults", rule);
    for (const auto& id : answer["ids"]) fault_ids_.push_back(id.get<int>());
  }

  void respond(const std::string& path, int status, Json document) {
    fault(path, {{"fault", "respond"}, {"status", status}, {"json", std::move(document)}});
  }

  static hwid::HardwareId hardware_id() {
    return {{{"platform_uuid", hwid::hash("platform_uuid", "4c4c4544-0042")},
             {"mac", hwid::hash("mac", "00:11:22:33:44:55")}}};
  }
  static LauncherInfo launcher() { return {"0.2.0", "macos", "aarch64", "stable"}; }

  Outcome<GameLaunch> launch(account::Session& session) {
    return run(runtime_, post<GameLaunch>(session, kLaunchPath, ticket_request(hardware_id(), launcher())));
  }

  Outcome<GameTicket> fetch_ticket(std::shared_ptr<account::Session> session) {
    TicketFetcher fetcher = make_ticket_fetcher(std::move(session), hardware_id(), launcher());
    return run(runtime_, fetcher());
  }

  async::Runtime runtime_;
  std::optional<LocalServices> services_;
  std::shared_ptr<http::Client> plain_;
  std::string api_path_;
  std::shared_ptr<account::Session> session_;
  std::vector<int> fault_ids_;
};

TEST_F(TicketCallsAgainstLocalServices, TheAccountTheLaunchAndATicket) {
  const Json settings = admin("GET", "/internal/settings");
  auto id = run(runtime_, account_id(*session_));
  ASSERT_TRUE(id) << id.error().code();
  EXPECT_EQ(*id, settings["account"]["id"].get<std::string>());

  auto launched = launch(*session_);
  ASSERT_TRUE(launched) << launched.error().error.code();
  EXPECT_EQ(launched->server.host, settings["launch"]["server"]["host"].get<std::string>());
  EXPECT_EQ(launched->server.port, settings["launch"]["server"]["port"].get<std::uint16_t>());

  auto ticket = fetch_ticket(session_);
  ASSERT_TRUE(ticket) << ticket.error().error.code();
  EXPECT_FALSE(ticket->ticket.empty());
  EXPECT_FALSE(ticket->expires_at.empty());

  // Both POST bodies are the launch's identifier and launcher, sent as JSON with the token.
  auto is_launch_call = [&](const Json& e) {
    const std::string path = e.value("path", "");
    return e.contains("headers") && e["headers"].value("user-agent", "") == "quillmor-ticket-e2e" &&
           (path == api_path_ + std::string(kLaunchPath) || path == api_path_ + std::string(kTicketsPath)) &&
           e.value("status", 0) == 200 && !e.contains("fault");  // a fault's answer never read the body
  };
  auto log = services_->await_log([&](const std::vector<Json>& entries) {
    return std::count_if(entries.begin(), entries.end(), is_launch_call) >= 2;
  });
  ASSERT_TRUE(log);
  const Json body = Json::parse(ticket_request(hardware_id(), launcher()).dump());
  for (const auto& e : *log) {
    if (!is_launch_call(e)) continue;
    EXPECT_EQ(e.value("json", Json()), body);
    EXPECT_EQ(e["headers"].value("content-type", ""), "application/json");
    EXPECT_TRUE(e["headers"].value("authorization", "").starts_with("Bearer sha256:"));
  }
}

TEST_F(TicketCallsAgainstLocalServices, AnswersAStrictReaderRefusesAreUnexpectedWithTheirStatus) {
  respond(std::string(kLaunchPath), 200, {{"server", {{"host", "play.demo.test"}, {"port", 70000}}}});
  EXPECT_EQ(launch(*session_).error(), (Failure{Error("unexpected"), 200}));

  fault(std::string(kLaunchPath), {{"fault", "repeat_key"}});
  EXPECT_EQ(launch(*session_).error(), (Failure{Error("unexpected"), 200}));

  // Over 1 MiB is refused without reading it to the end.
  fault(std::string(kLaunchPath), {{"fault", "respond"}, {"status", 200}, {"body", std::string((1 << 20) + 1, ' ')}});
  EXPECT_EQ(launch(*session_).error(), (Failure{Error("unexpected"), 200}));

  respond(std::string(kLaunchPath), 403, {{"code", "no_access"}});
  EXPECT_EQ(launch(*session_).error(), (Failure{Error("no_access"), 403}));
  respond(std::string(kLaunchPath), 403, {{"code", "No_access"}});
  EXPECT_EQ(launch(*session_).error(), (Failure{Error("unexpected"), 403}));

  // A refused token is forgotten and the request sent once more with a new one; refused again,
  // the call is "unauthorized".
  fault(std::string(kLaunchPath), {{"fault", "unauthorized"}}, 2);
  EXPECT_EQ(launch(*session_).error(), (Failure{Error("unauthorized"), 401}));
  // The session itself is fine: the next launch goes through.
  EXPECT_TRUE(launch(*session_));
}

TEST_F(TicketCallsAgainstLocalServices, TheFetcherKeepsTicketsOfOneTo512BytesAndRelaysFailures) {
  respond(std::string(kTicketsPath), 200, {{"ticket", std::string(512, 't')}, {"expiresAt", "soon"}});
  auto longest = fetch_ticket(session_);
  ASSERT_TRUE(longest);
  EXPECT_EQ(longest->ticket.size(), 512u);

  respond(std::string(kTicketsPath), 200, {{"ticket", std::string(513, 't')}, {"expiresAt", "soon"}});
  EXPECT_EQ(fetch_ticket(session_).error(), (Failure{Error("unexpected"), std::nullopt}));
  respond(std::string(kTicketsPath), 200, {{"ticket", ""}, {"expiresAt", "soon"}});
  EXPECT_EQ(fetch_ticket(session_).error(), (Failure{Error("unexpected"), std::nullopt}));

  respond(std::string(kTicketsPath), 503, {{"code", "maintenance"}});
  EXPECT_EQ(fetch_ticket(session_).error(), (Failure{Error("maintenance"), 503}));

  fault(std::string(kTicketsPath), {{"fault", "repeat_key"}});
  EXPECT_EQ(fetch_ticket(session_).error(), (Failure{Error("unexpected"), 200}));
}

TEST_F(TicketCallsAgainstLocalServices, SignedOutCallsGoWithoutATokenAndAreUnauthorized) {
  auto signed_out = new_session();
  EXPECT_EQ(run(runtime_, account_id(*signed_out)).error(), Error("unauthorized"));
  EXPECT_EQ(launch(*signed_out).error(), (Failure{Error("unauthorized"), 401}));
  EXPECT_EQ(fetch_ticket(signed_out).error(), (Failure{Error("unauthorized"), 401}));
}

}  // namespace
}  // namespace quillmor::game::ticket

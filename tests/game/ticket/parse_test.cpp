// The one rule for web-API answers of the launch (record, "unauthorized", a problem code or
// "unexpected", the status always kept), the records' strict readers, and the bodies the
// launcher writes.

#include "game/ticket/parse.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "game/hwid/hardware_id.h"
#include "game/ticket/launcher_info.h"
#include "game/ticket/records.h"

namespace quillmor::game::ticket {
namespace {

// One answer to parse: a label for the trace, the HTTP status and body, and the error code
// expected, or none when the record must read.
struct Case {
  const char* what;
  unsigned status;
  std::string body;
  std::optional<std::string> code;  // none: success
};

// Builds a problem body with the code inserted as is and an empty errors list.
std::string problem(const std::string& code) { return R"({"code":")" + code + R"(","errors":[]})"; }

TEST(TicketParse, FailuresKeepTheirStatusAndOnlyWellFormedCodesPass) {
  // Codes pass only as lower-case letters, digits and underscores, 1 to 64 long; anything else, a
  // non-string code or a non-JSON body becomes "unexpected". A 401 is always "unauthorized", even
  // with no body. On 200 or 201 the record reads strictly: unknown keys are ignored, but the port
  // must be a JSON integer from 0 to 65535, and a key repeated at any level fails.
  const std::vector<Case> cases = {
      {"a code of digits, letters and underscores", 403, problem("no_access_2"), "no_access_2"},
      {"one upper-case letter", 403, problem("No_access"), "unexpected"},
      {"64 characters", 403, problem(std::string(64, 'a')), std::string(64, 'a')},
      {"65 characters", 403, problem(std::string(65, 'a')), "unexpected"},
      {"an empty code", 403, problem(""), "unexpected"},
      {"a code that is no string", 403, R"({"code":7})", "unexpected"},
      {"a body that is not JSON", 403, "<html>", "unexpected"},
      {"a 500 is a problem answer too", 500, problem("internal_error"), "internal_error"},
      {"503 maintenance", 503, problem("maintenance"), "maintenance"},
      {"401 whatever it says", 401, problem("no_access"), "unauthorized"},
      {"401 with no body", 401, "", "unauthorized"},
      {"a launch", 200, R"({"server":{"host":"play.demo.test","port":25565}})", std::nullopt},
      {"an unknown extra key", 201, R"({"server":{"host":"h","port":1,"region":"eu"},"x":[]})", std::nullopt},
      {"no port", 200, R"({"server":{"host":"h"}})", "unexpected"},
      {"port 70000", 200, R"({"server":{"host":"h","port":70000}})", "unexpected"},
      {"port -1", 200, R"({"server":{"host":"h","port":-1}})", "unexpected"},
      {"port 7000.0", 200, R"({"server":{"host":"h","port":7000.0}})", "unexpected"},
      {"port as text", 200, R"({"server":{"host":"h","port":"7000"}})", "unexpected"},
      {"a repeated key", 200, R"({"server":{"host":"h","port":1},"server":{"host":"h","port":1}})", "unexpected"},
      {"a repeated inner key", 200, R"({"server":{"host":"h","port":1,"port":2}})", "unexpected"},
      {"not JSON", 200, "{", "unexpected"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto parsed = parse<GameLaunch>(c.status, c.body);
    if (!c.code) {
      // The message reads the error only when the assertion fails, which is when there is an error
      // to read.
      ASSERT_TRUE(parsed) << parsed.error().error.code();
      continue;
    }
    ASSERT_FALSE(parsed);
    // A failure compares both the error and the status narrowed to 16 bits, so even a failed 200
    // keeps its status.
    EXPECT_EQ(parsed.error(), (Failure{Error(*c.code), static_cast<std::uint16_t>(c.status)}));
  }
}

TEST(TicketParse, RecordsReadTheirFields) {
  // The host is kept as written, brackets included, and 65535 still reads as a port.
  auto launch = parse<GameLaunch>(200, R"({"server":{"host":"[::1]","port":65535}})");
  ASSERT_TRUE(launch);
  EXPECT_EQ(launch->server.host, "[::1]");
  EXPECT_EQ(launch->server.port, 65535);

  // Keys may come in any order, but a missing expiresAt makes the ticket fail to read.
  auto ticket = parse<GameTicket>(200, R"({"expiresAt":"2030-01-01T00:00:00Z","ticket":"abc"})");
  ASSERT_TRUE(ticket);
  EXPECT_EQ(*ticket, (GameTicket{"abc", "2030-01-01T00:00:00Z"}));
  EXPECT_FALSE(parse<GameTicket>(200, R"({"ticket":"abc"})"));

  auto account = parse<Account>(200, R"({"id":"6f1c","email":"a@b"})");
  ASSERT_TRUE(account);
  EXPECT_EQ(account->id, "6f1c");
  EXPECT_FALSE(parse<Account>(200, R"({"id":5})"));
  // An id the game's command line would cut short is refused like any other unusable record.
  auto cut_short = parse<Account>(200, R"({"id":"acct\u0000x"})");
  // The size is printed only when the assertion fails, which is exactly when a record exists to
  // take it from.
  ASSERT_FALSE(cut_short) << cut_short->id.size();
  // Such an id fails as "unexpected", with the status kept at 200.
  EXPECT_EQ(cut_short.error(), (Failure{Error::unexpected(), 200}));
}

TEST(TicketRecords, BodiesAreCompactJsonInKeyOrder) {
  const LauncherInfo launcher{"0.2.0", "macos", "aarch64", "beta"};
  EXPECT_EQ(launcher.to_json().dump(), R"({"version":"0.2.0","os":"macos","arch":"aarch64","channel":"beta"})");
  // Each component is a kind and a 64-character hash. The request nests them under hwid.components
  // in the given order, followed by the launcher object.
  const hwid::HardwareId id{{{"platform_uuid", std::string(64, 'a')}, {"mac", std::string(64, 'b')}}};
  EXPECT_EQ(ticket_request(id, launcher).dump(), R"({"hwid":{"components":[{"kind":"platform_uuid","hash":")" +
                                                     std::string(64, 'a') + R"("},{"kind":"mac","hash":")" +
                                                     std::string(64, 'b') + R"("}]},"launcher":)" +
                                                     launcher.to_json().dump() + "}");
  // The ticket writes ticket before expiresAt, the reverse of the key order it read above.
  EXPECT_EQ((GameTicket{"t", "e"}).to_json().dump(), R"({"ticket":"t","expiresAt":"e"})");
}

}  // namespace
}  // namespace quillmor::game::ticket

#include "launch/game.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quillmor::launch {
namespace {

// A broker that notes in `log` when it is stopped.
std::unique_ptr<broker::Broker> broker_named(std::vector<std::string>& log, std::string name) {
  return std::make_unique<broker::Broker>([&log, name] { log.push_back("stop " + name); });
}

TEST(Game, StartsFree) {
  Game game;
  EXPECT_TRUE(game.permit.available());
  EXPECT_FALSE(game.running.get().has_value());
  EXPECT_FALSE(game.hidden.load());
}

TEST(Game, SetBrokerStopsTheOlderOneBeforeStoringTheNew) {
  Game game;
  std::vector<std::string> log;
  game.set_broker(broker_named(log, "first"));
  EXPECT_TRUE(log.empty());
  game.set_broker(broker_named(log, "second"));
  EXPECT_EQ(log, std::vector<std::string>{"stop first"});
  game.close_broker();
  EXPECT_EQ(log, (std::vector<std::string>{"stop first", "stop second"}));
}

TEST(Game, CloseBrokerEmptiesTheSlotAndDoesNothingWhenItIsEmpty) {
  Game game;
  std::vector<std::string> log;
  game.close_broker();
  game.set_broker(broker_named(log, "only"));
  game.close_broker();
  game.close_broker();
  EXPECT_EQ(log, std::vector<std::string>{"stop only"});
}

TEST(Game, TheBrokerEndsWithTheHandle) {
  std::vector<std::string> log;
  {
    Game game;
    game.set_broker(broker_named(log, "last"));
  }
  EXPECT_EQ(log, std::vector<std::string>{"stop last"});
}

TEST(Game, PermitIsOnlyTriedAndTheProcessIdIsSeparateFromIt) {
  Game game;
  auto held = game.permit.try_acquire();
  ASSERT_TRUE(held);
  // A second preparation, launch or update fails at once instead of waiting.
  EXPECT_FALSE(game.permit.try_acquire());
  held.reset();
  game.running.set(4242);
  // With a process and the permit free, the permit can be taken; the commands then look at the
  // process id themselves.
  EXPECT_TRUE(game.permit.try_acquire());
  EXPECT_EQ(game.running.get(), 4242u);
  game.running.set(std::nullopt);
  EXPECT_FALSE(game.running.get().has_value());
}

}  // namespace
}  // namespace quillmor::launch

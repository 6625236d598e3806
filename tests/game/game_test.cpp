#include "game/game.h"

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "async/runtime.h"
#include "base/error/error.h"
#include "support/loopback_client.h"

namespace quillmor::game {
namespace {

// Brokers are real: a stopped one no longer takes connections on its port.
class GameBrokers : public ::testing::Test {
 protected:
  std::unique_ptr<game::broker::Broker> start_broker() {
    game::ticket::TicketFetcher fetcher = [] { return no_ticket(); };
    auto broker = game::broker::Broker::start(runtime_.executor(), fetcher);
    if (!broker) throw std::runtime_error("broker: " + broker.error().message());
    return std::move(*broker);
  }

  // The broker's close is posted to its strand, so the port goes quiet shortly after.
  static bool stops_listening(std::uint16_t port) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      if (testing::refuses_connections(port)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  static async::Task<game::ticket::Outcome<game::ticket::GameTicket>> no_ticket() {
    co_return game::ticket::Failure{Error::unexpected(), std::nullopt};
  }

  async::Runtime runtime_;
};

TEST(Game, StartsFree) {
  Game game;
  EXPECT_TRUE(game.permit.available());
  EXPECT_FALSE(game.running.get().has_value());
  EXPECT_FALSE(game.hidden.load());
}

TEST_F(GameBrokers, SetBrokerStopsTheOlderOneBeforeStoringTheNew) {
  Game game;
  auto first = start_broker();
  auto second = start_broker();
  const std::uint16_t first_port = first->port(), second_port = second->port();
  game.set_broker(std::move(first));
  EXPECT_FALSE(testing::refuses_connections(first_port));
  game.set_broker(std::move(second));
  EXPECT_TRUE(stops_listening(first_port));
  EXPECT_FALSE(testing::refuses_connections(second_port));
  game.close_broker();
  EXPECT_TRUE(stops_listening(second_port));
}

TEST_F(GameBrokers, CloseBrokerEmptiesTheSlotAndDoesNothingWhenItIsEmpty) {
  Game game;
  game.close_broker();
  auto only = start_broker();
  const std::uint16_t port = only->port();
  game.set_broker(std::move(only));
  game.close_broker();
  game.close_broker();
  EXPECT_TRUE(stops_listening(port));
}

TEST_F(GameBrokers, AMarkedCloseStopsOnlyTheBrokerStoredUnderThatMark) {
  Game game;
  auto first = start_broker();
  auto second = start_broker();
  const std::uint16_t first_port = first->port(), second_port = second->port();
  const auto first_mark = game.set_broker(std::move(first));
  // Signed out meanwhile, and the next launch stored its own.
  game.close_broker();
  EXPECT_TRUE(stops_listening(first_port));
  const auto second_mark = game.set_broker(std::move(second));
  EXPECT_NE(first_mark, second_mark);
  game.close_broker_marked(first_mark);
  EXPECT_FALSE(testing::refuses_connections(second_port));
  game.close_broker_marked(second_mark);
  EXPECT_TRUE(stops_listening(second_port));
}

TEST_F(GameBrokers, TheBrokerEndsWithTheHandle) {
  std::uint16_t port = 0;
  {
    Game game;
    auto last = start_broker();
    port = last->port();
    game.set_broker(std::move(last));
  }
  EXPECT_TRUE(stops_listening(port));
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
}  // namespace quillmor::game

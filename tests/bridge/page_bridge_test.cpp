/*
 * Drives PageBridge through its hooks. Work posted to the main thread is queued in the fixture,
 * and batches sent to the page are recorded. Each batch's delivered callback is held until settle
 * lets the page take it. Tests feed raw messages made of a page token, a call id and JSON through
 * receive, then run settle and compare the joined batches with the expected records. Together the
 * tests cover refusal of bad calls, grants, record and answer order, one batch in flight, dropping
 * after new_page, event listeners, and exactly one answer per call.
 */
#include "bridge/page_bridge.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bridge/outbox.h"

namespace quillmor::bridge {
namespace {

// The bridge with a hand-run main thread and a page that takes batches when the test says so.
class PageBridgeTest : public ::testing::Test {
 protected:
  // The label main, these three grants and version 0.2.0 are what the refusal texts and the
  // app:version answer below expect.
  PageBridgeTest() {
    bridge_ = PageBridge::create(
        {.label = "main", .grants = {"app:version", "event:listen", "event:unlisten"}, .version = "0.2.0"},
        [this](std::function<void()> work) {
          // The queue is filled under mutex_ because settle swaps it out under the same lock.
          std::lock_guard lock(mutex_);
          main_.push_back(std::move(work));
        },
        [this](std::string batch, std::function<void()> delivered) {
          batches_.push_back(std::move(batch));
          delivered_.push_back(std::move(delivered));
        });
    // With no handler_ set this returns false, which the bridge answers as an unknown command.
    bridge_->set_command_handler([this](bridge::Call call) { return handler_ ? handler_(std::move(call)) : false; });
  }

  // Runs the main thread's work until there is none, letting the page take every batch.
  void settle(bool page_takes = true) {
    // Loops because running work can post more work or send new batches, and stops only when a
    // pass finds nothing to run.
    for (;;) {
      std::vector<std::function<void()>> work;
      {
        std::lock_guard lock(mutex_);
        work.swap(main_);
      }
      // Delivered callbacks are moved out before they run, so any added meanwhile wait for the
      // next pass. With page_takes false they stay held, and the bridge sends nothing further.
      if (page_takes) {
        auto delivered = std::move(delivered_);
        delivered_.clear();
        for (auto& d : delivered) work.push_back(std::move(d));
      }
      if (work.empty()) return;
      for (auto& w : work) w();
    }
  }

  // For example, call(4, "app:version") gives p1 4 {"cmd":"app:version","args":{}}.
  static std::string call(std::uint64_t id, std::string_view cmd, std::string_view args = "{}",
                          std::string_view page = "p1") {
    return std::string(page) + " " + std::to_string(id) + " {\"cmd\":\"" + std::string(cmd) +
           "\",\"args\":" + std::string(args) + "}";
  }

  std::string everything() const {
    std::string all;
    for (const auto& b : batches_) all += b;
    return all;
  }

  std::shared_ptr<PageBridge> bridge_;
  std::function<bool(bridge::Call)> handler_;
  std::mutex mutex_;
  std::vector<std::function<void()>> main_;
  std::vector<std::string> batches_;
  std::vector<std::function<void()>> delivered_;
};

TEST_F(PageBridgeTest, MalformedMessagesAreRefusedWithoutHarm) {
  struct Case {
    const char* what;
    std::string message;
    std::string batch;  // what reaches the page; empty: nothing
  };
  // A bad token or call id leaves no call to answer, so nothing is sent. Bad JSON after a valid id
  // is refused to call 3.
  const std::vector<Case> cases = {
      {"no envelope", R"({"cmd":"x","args":{}})", ""},
      {"no call id", R"(p1 {"cmd":"x","args":{}})", ""},
      {"a token that is no token of ours", R"(p! 1 {"cmd":"x","args":{}})", ""},
      {"a negative call id", R"(p1 -1 {"cmd":"x","args":{}})", ""},
      {"a call id with a leading zero", R"(p1 01 {"cmd":"x","args":{}})", ""},
      {"a call id beyond 64 bits", R"(p1 99999999999999999999 {"cmd":"x","args":{}})", ""},
      {"not JSON", R"(p1 3 {"cmd")", "err"},
      {"a lone surrogate", R"(p1 3 {"cmd":"x","args":{"comment":"\ud800"}})", "err"},
      {"a repeated key", R"(p1 3 {"cmd":"x","cmd":"y","args":{}})", "err"},
      {"not an object", R"(p1 3 [1,2])",
       R"([{"k":"err","p":"p1","id":3,"v":"malformed bridge message: a call needs a command name and an object of arguments"}])"},
      {"no command name", R"(p1 3 {"args":{}})",
       R"([{"k":"err","p":"p1","id":3,"v":"malformed bridge message: a call needs a command name and an object of arguments"}])"},
      {"arguments that are no object", R"(p1 3 {"cmd":"x","args":[1]})",
       R"([{"k":"err","p":"p1","id":3,"v":"malformed bridge message: a call needs a command name and an object of arguments"}])"},
  };
  for (const auto& c : cases) {
    batches_.clear();
    bridge_->receive(c.message);
    settle();
    // The text after this common prefix comes from the JSON reader and is not pinned down.
    if (c.batch == "err") {
      // Refused with the reader's own message, but refused: the call does not hang.
      EXPECT_TRUE(everything().starts_with(R"([{"k":"err","p":"p1","id":3,"v":"malformed bridge message: )"))
          << c.what << ": " << everything();
    } else {
      EXPECT_EQ(everything(), c.batch) << c.what;
    }
  }
}

TEST_F(PageBridgeTest, UnknownAndUngrantedCommandsAreRefused) {
  handler_ = [](bridge::Call call) {
    // Returning false for any other name makes the bridge refuse it as unknown, and names are
    // matched case by case.
    if (call.name != "restore_session") return false;
    call.outbox->resolve(call.id, "true");
    return true;
  };
  struct Case {
    const char* name;
    std::string answer;
  };
  // Commands outside the window's grants get the not-allowed text, not unknown command.
  const std::vector<Case> cases = {
      {"restore_session", R"("k":"ok","p":"p1","id":1,"v":true)"},
      {"Restore_session", R"("k":"err","p":"p1","id":1,"v":"unknown command Restore_session")"},
      {"opener:open_url", R"("k":"err","p":"p1","id":1,"v":"command opener:open_url is not allowed for window main")"},
      {"updater:install", R"("k":"err","p":"p1","id":1,"v":"command updater:install is not allowed for window main")"},
      {"event:emit", R"("k":"err","p":"p1","id":1,"v":"command event:emit is not allowed for window main")"},
  };
  for (const auto& c : cases) {
    batches_.clear();
    bridge_->receive(call(1, c.name));
    settle();
    EXPECT_EQ(everything(), "[{" + c.answer + "}]") << c.name;
  }
}

TEST_F(PageBridgeTest, AppVersionAnswersTheManifestVersion) {
  bridge_->receive(call(4, "app:version"));
  settle();
  EXPECT_EQ(everything(), R"([{"k":"ok","p":"p1","id":4,"v":"0.2.0"}])");
}

TEST_F(PageBridgeTest, ChannelRecordsFromAWorkerReachThePageBeforeTheAnswer) {
  std::thread worker;
  handler_ = [&](bridge::Call call) {
    // The call is moved into the worker, so its outbox outlives the handler's return.
    worker = std::thread([call = std::move(call)] {
      bridge::ProgressChannel channel(call.outbox, call.args["onProgress"]["$channel"].get<std::uint64_t>());
      for (int i = 1; i <= 3; ++i) channel.send({{"step", i}});
      call.outbox->resolve(call.id, "null");
    });
    return true;
  };
  bridge_->receive(call(7, "prepare_game", R"({"onProgress":{"$channel":9}})"));
  // Joined before settle so that all four sends are queued. The single expected batch shows that
  // the records come before the answer.
  worker.join();
  settle();
  EXPECT_EQ(everything(), R"([{"k":"ch","p":"p1","id":9,"v":{"step":1}},{"k":"ch","p":"p1","id":9,"v":{"step":2}},)"
                          R"({"k":"ch","p":"p1","id":9,"v":{"step":3}},{"k":"ok","p":"p1","id":7,"v":null}])");
}

TEST_F(PageBridgeTest, OneBatchAtATimeInTheOrderSent) {
  handler_ = [&](bridge::Call call) {
    call.outbox->resolve(call.id, std::to_string(call.id));
    return true;
  };
  bridge_->receive(call(1, "a"));
  // The page does not take the first batch, so its delivered callback stays held.
  settle(/*page_takes=*/false);
  ASSERT_EQ(batches_.size(), 1u);
  // While the page has not taken the first batch, the next calls wait behind it.
  bridge_->receive(call(2, "a"));
  bridge_->receive(call(3, "a"));
  settle(false);
  EXPECT_EQ(batches_.size(), 1u);
  // Taking the first batch releases the next one, which carries both queued answers together.
  settle(true);
  ASSERT_EQ(batches_.size(), 2u);
  EXPECT_EQ(batches_[0], R"([{"k":"ok","p":"p1","id":1,"v":1}])");
  EXPECT_EQ(batches_[1], R"([{"k":"ok","p":"p1","id":2,"v":2},{"k":"ok","p":"p1","id":3,"v":3}])");
}

TEST_F(PageBridgeTest, WhatWasMeantForAReloadedPageIsDropped) {
  std::shared_ptr<bridge::Outbox> kept;
  std::uint64_t kept_id = 0;
  handler_ = [&](bridge::Call call) {
    kept = call.outbox;
    kept_id = call.id;
    return true;
  };
  bridge_->receive(call(1, "sign_in", "{}", "old"));
  settle();
  // After new_page, nothing from the old call's outbox reaches a batch, whether it is a record or
  // an answer.
  bridge_->new_page();
  kept->channel_record(3, "{}");
  kept->resolve(kept_id, "null");
  settle();
  EXPECT_EQ(everything(), "");

  // Queued but not yet delivered when the page changes: dropped as well.
  bridge_->receive(call(2, "sign_in", "{}", "new"));
  kept->resolve(kept_id, "null");
  bridge_->new_page();
  settle();
  EXPECT_EQ(everything(), "");
}

TEST_F(PageBridgeTest, EventsReachTheListenersOfTheCurrentPage) {
  bridge_->receive(call(1, "event:listen", R"({"event":"game-exited","handler":{"$channel":5}})"));
  bridge_->receive(call(2, "event:listen", R"({"event":"other","handler":{"$channel":6}})"));
  settle();
  // event:listen answers with an event id counting from 1, and event:unlisten takes that id back
  // as eventId.
  EXPECT_EQ(everything(), R"([{"k":"ok","p":"p1","id":1,"v":1},{"k":"ok","p":"p1","id":2,"v":2}])");

  batches_.clear();
  bridge_->emit("game-exited", 1);
  settle();
  // The event goes to the handler's channel, here 5, with its name and payload.
  EXPECT_EQ(everything(), R"([{"k":"ev","p":"p1","id":5,"event":"game-exited","v":1}])");

  batches_.clear();
  bridge_->receive(call(3, "event:unlisten", R"({"event":"game-exited","eventId":1})"));
  bridge_->emit("game-exited", nullptr);
  settle();
  // After unlisten the emit reaches nobody, and only the null answer is sent.
  EXPECT_EQ(everything(), R"([{"k":"ok","p":"p1","id":3,"v":null}])");

  batches_.clear();
  // new_page also drops the previous page's listeners.
  bridge_->new_page();
  bridge_->emit("other", nullptr);
  settle();
  EXPECT_EQ(everything(), "");
}

TEST_F(PageBridgeTest, ListenArgumentsAreChecked) {
  // Refused: no fields at all, an empty event name, a channel id given as a string, and a handler
  // that is no object.
  const std::vector<std::string> bad = {R"({})", R"({"event":"","handler":{"$channel":1}})",
                                        R"({"event":"x","handler":{"$channel":"1"}})", R"({"event":"x","handler":3})"};
  for (const auto& args : bad) {
    batches_.clear();
    bridge_->receive(call(1, "event:listen", args));
    settle();
    EXPECT_EQ(
        everything(),
        R"([{"k":"err","p":"p1","id":1,"v":"invalid arguments for event:listen: an event name and a handler channel are needed"}])")
        << args;
  }
}

TEST_F(PageBridgeTest, EveryCallIsAnsweredExactlyOnce) {
  struct Case {
    const char* what;
    std::function<bool(bridge::Call)> handler;
    std::string batch;
  };
  const std::vector<Case> cases = {
      {"a second answer is dropped",
       [](bridge::Call c) {
         c.outbox->resolve(c.id, "1");
         c.outbox->reject_message(c.id, "late");
         return true;
       },
       R"([{"k":"ok","p":"p1","id":1,"v":1}])"},
      {"a command that drops its call", [](bridge::Call) { return true; },
       R"([{"k":"err","p":"p1","id":1,"v":"the command ended without an answer"}])"},
      {"a command that throws", [](bridge::Call) -> bool { throw std::runtime_error("boom"); },
       R"([{"k":"err","p":"p1","id":1,"v":"unexpected failure of command x"}])"},
      {"an answer that is not JSON",
       [](bridge::Call c) {
         // An answer must be valid JSON, or it is replaced by a refusal of the same call.
         c.outbox->resolve(c.id, "{oops");
         return true;
       },
       R"([{"k":"err","p":"p1","id":1,"v":"the command answered with invalid JSON"}])"},
      {"an Error record",
       [](bridge::Call c) {
         // reject_error sends the given JSON itself as v, while reject_message sends a string.
         c.outbox->reject_error(c.id, R"({"code":"disk_full"})");
         return true;
       },
       R"([{"k":"err","p":"p1","id":1,"v":{"code":"disk_full"}}])"},
      {"a record that is not JSON is dropped, the answer still goes",
       [](bridge::Call c) {
         c.outbox->channel_record(2, "[");
         c.outbox->resolve(c.id, "null");
         return true;
       },
       R"([{"k":"ok","p":"p1","id":1,"v":null}])"},
      {"a refusal text with invalid UTF-8",
       [](bridge::Call c) {
         // The byte 0xff cannot appear in UTF-8, so the bytes of the Unicode replacement character
         // take its place.
         c.outbox->reject_message(c.id, "bad \xff");
         return true;
       },
       "[{\"k\":\"err\",\"p\":\"p1\",\"id\":1,\"v\":\"bad \xef\xbf\xbd\"}]"},
  };
  for (const auto& c : cases) {
    batches_.clear();
    handler_ = c.handler;
    bridge_->receive(call(1, "x"));
    settle();
    EXPECT_EQ(everything(), c.batch) << c.what;
  }
}

}  // namespace
}  // namespace quillmor::bridge

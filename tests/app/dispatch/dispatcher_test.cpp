#include "app/dispatch/dispatcher.h"

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "async/one_shot.h"
#include "support/fake_app_handle.h"
#include "support/recording_outbox.h"

namespace quillmor::app::dispatch {
namespace {

using testing::RecordingOutbox;
using testing::Sent;

// What the test rows' bodies saw, so a test can tell whether a body ran.
struct Probe {
  std::atomic<int> bodies{0};
  // Task bodies that must not end before the test says so wait on this.
  std::optional<async::OneShotReceiver> gate;
};

Reply null_reply() { return nlohmann::ordered_json(nullptr); }

// Decodes one argument of every kind and echoes what it got.
void decode_all_kinds(Invocation& call) {
  auto args = call.args();
  auto s = args.text("s");
  auto b = args.boolean("b");
  auto n = args.u64_or_null("n");
  auto c = args.channel("c");
  auto r = args.release_channel("r");
  auto t = args.text_or_null("t");
  auto probe = call.state<Probe>();
  if (!call.decoded(s, b, n, c, r, t, probe)) return;
  call.at_once([&] {
    ++(*probe)->bodies;
    nlohmann::ordered_json seen;
    seen["s"] = *s;
    seen["b"] = *b;
    seen["n"] = *n ? nlohmann::ordered_json(**n) : nlohmann::ordered_json(nullptr);
    seen["c"] = c->id();
    seen["r"] = *r;
    seen["t"] = *t ? nlohmann::ordered_json(**t) : nlohmann::ordered_json(nullptr);
    return Reply(seen);
  });
}

void at_once_null(Invocation& call) {
  call.at_once([] { return null_reply(); });
}

void at_once_throws(Invocation& call) {
  call.at_once([]() -> Reply { throw std::runtime_error("body failed"); });
}

void at_once_error(Invocation& call) {
  call.at_once([] { return Reply(Error::with_details("disk_space_low", {{"neededBytes", 2}, {"freeBytes", 1}})); });
}

void at_once_bad_utf8(Invocation& call) {
  call.at_once([] { return Reply(nlohmann::ordered_json(std::string("\xff\xfe"))); });
}

void handler_throws(Invocation&) { throw std::logic_error("handler failed"); }
void handler_forgets(Invocation&) {}
void handler_answers_twice(Invocation& call) {
  call.answer(null_reply());
  call.answer(Error::unexpected());
  call.refuse(Refusal{"late"});
}

async::Task<Reply> gated_body(std::shared_ptr<Probe> probe) {
  co_await probe->gate->wait();
  ++probe->bodies;
  co_return nlohmann::ordered_json("done");
}
void task_gated(Invocation& call) {
  auto probe = call.state<Probe>();
  if (!call.decoded(probe)) return;
  call.task(&gated_body, *probe);
}

async::Task<Reply> throwing_body(bool after_suspending) {
  if (after_suspending) co_await async::sleep(std::chrono::milliseconds(1));
  throw std::runtime_error("task failed");
}
void task_throws_at_start(Invocation& call) { call.task(&throwing_body, false); }
void task_throws_later(Invocation& call) { call.task(&throwing_body, true); }

async::Task<Reply> recording_body(bridge::ProgressChannel channel, int records) {
  for (int i = 0; i < records; ++i) {
    channel.send(nlohmann::ordered_json{{"n", i}});
    // Let other tasks run in between, so that answers and records of many calls interleave.
    if (i % 5 == 0) co_await async::sleep(std::chrono::milliseconds(0));
  }
  co_return nlohmann::ordered_json(records);
}
void task_records(Invocation& call) {
  auto channel = call.args().channel("onProgress");
  if (!call.decoded(channel)) return;
  call.task(&recording_body, std::move(*channel), 40);
}

async::Task<Reply> erroring_body() { co_return Error("game_busy"); }
void task_error(Invocation& call) { call.task(&erroring_body); }

constexpr Dispatcher::Row kRows[] = {
    {"decode", &decode_all_kinds},
    {"at_once_null", &at_once_null},
    {"at_once_throws", &at_once_throws},
    {"at_once_error", &at_once_error},
    {"at_once_bad_utf8", &at_once_bad_utf8},
    {"handler_throws", &handler_throws},
    {"handler_forgets", &handler_forgets},
    {"handler_answers_twice", &handler_answers_twice},
    {"task_gated", &task_gated},
    {"task_throws_at_start", &task_throws_at_start},
    {"task_throws_later", &task_throws_later},
    {"task_records", &task_records},
    {"task_error", &task_error},
};

class DispatcherTest : public ::testing::Test {
 protected:
  DispatcherTest() { registry.manage(probe); }

  bool call(std::uint64_t id, std::string name, nlohmann::json args = nlohmann::json::object()) {
    return dispatcher.dispatch(bridge::Call{id, std::move(name), std::move(args), outbox});
  }

  async::Runtime runtime;
  Registry registry;
  testing::FakeAppHandle app;
  std::shared_ptr<Probe> probe = std::make_shared<Probe>();
  std::shared_ptr<RecordingOutbox> outbox = std::make_shared<RecordingOutbox>();
  Dispatcher dispatcher{kRows, app, registry, runtime};
};

// As the shell hands them over: parsed from the page's text.
nlohmann::json good_args() {
  return nlohmann::json::parse(R"({"s":"text","b":true,"n":5,"c":{"$channel":7},"r":"beta","t":"note"})");
}

TEST_F(DispatcherTest, DeclinesEveryNameThatIsNotInTheTableByteForByte) {
  const std::string names[] = {"Decode", "DECODE",  "decode ", " decode",
                               "decod",  "decodee", "",        std::string("decode\0", 7)};
  for (const auto& name : names) {
    EXPECT_FALSE(call(1, name, good_args())) << name;
  }
  EXPECT_TRUE(outbox->sent().empty());
  EXPECT_EQ(probe->bodies, 0);
}

TEST_F(DispatcherTest, DecodesEveryArgumentKind) {
  ASSERT_TRUE(call(1, "decode", good_args()));
  auto answers = outbox->answers(1);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].kind, Sent::Resolve);
  EXPECT_EQ(answers[0].payload, R"({"s":"text","b":true,"n":5,"c":7,"r":"beta","t":"note"})");
}

TEST_F(DispatcherTest, NullableArgumentsTakeNullAbsenceAndTheWholeUnsignedRange) {
  struct Case {
    nlohmann::json n;
    bool present;
    const char* expected_n;
  };
  const Case cases[] = {
      {nullptr, true, "null"},
      {nullptr, false, "null"},
      {0u, true, "0"},
      {nlohmann::json(18446744073709551615ull), true, "18446744073709551615"},
  };
  std::uint64_t id = 1;
  for (const auto& c : cases) {
    auto args = good_args();
    args.erase("t");  // absent text-or-null is null as well
    if (c.present) args["n"] = c.n;
    else args.erase("n");
    ASSERT_TRUE(call(id, "decode", args));
    auto answers = outbox->answers(id);
    ASSERT_EQ(answers.size(), 1u);
    ASSERT_EQ(answers[0].kind, Sent::Resolve) << answers[0].payload;
    auto seen = nlohmann::json::parse(answers[0].payload);
    EXPECT_EQ(seen["n"].dump(), c.expected_n);
    EXPECT_TRUE(seen["t"].is_null());
    ++id;
  }
}

TEST_F(DispatcherTest, RefusesMissingOrWrongTypedArgumentsWithoutCodeBeforeTheBody) {
  struct Case {
    const char* key;
    nlohmann::json value;  // discarded: the key is removed
    bool remove;
  };
  using J = nlohmann::json;
  const Case cases[] = {
      {"s", J(), true},
      {"s", J(5), false},
      {"s", J(nullptr), false},
      {"b", J(), true},
      {"b", J("true"), false},
      {"b", J(1), false},
      {"b", J(nullptr), false},
      {"n", J(-1), false},
      {"n", J(1.5), false},
      {"n", J::parse("1e3"), false},
      {"n", J::parse("1.0"), false},
      {"n", J::parse("18446744073709551616"), false},
      {"n", J("10"), false},
      {"n", J(true), false},
      {"c", J(), true},
      {"c", J(7), false},
      {"c", J::object(), false},
      {"c", J{{"$channel", -1}}, false},
      {"c", J{{"$channel", "7"}}, false},
      {"c", J{{"$channel", 1.5}}, false},
      {"c", J{{"$channel", 7}, {"extra", 1}}, false},
      {"r", J(), true},
      {"r", J("Stable"), false},
      {"r", J("gamma"), false},
      {"r", J(""), false},
      {"t", J(5), false},
      {"t", J(false), false},
  };
  std::uint64_t id = 1;
  for (const auto& c : cases) {
    auto args = good_args();
    if (c.remove) args.erase(c.key);
    else args[c.key] = c.value;
    ASSERT_TRUE(call(id, "decode", args));
    auto answers = outbox->answers(id);
    ASSERT_EQ(answers.size(), 1u) << c.key << " " << c.value.dump();
    EXPECT_EQ(answers[0].kind, Sent::RejectMessage) << c.key << " " << c.value.dump();
    EXPECT_NE(answers[0].payload.find(c.key), std::string::npos) << answers[0].payload;
    ++id;
  }
  for (const auto& args : {nlohmann::json::array(), nlohmann::json("x"), nlohmann::json(nullptr)}) {
    ASSERT_TRUE(call(id, "decode", args));
    auto answers = outbox->answers(id);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].kind, Sent::RejectMessage);
    ++id;
  }
  EXPECT_EQ(probe->bodies, 0);
}

TEST_F(DispatcherTest, MissingStateObjectIsRefusedLikeAnArgument) {
  Registry empty;
  Dispatcher bare(kRows, app, empty, runtime);
  ASSERT_TRUE(bare.dispatch(bridge::Call{1, "decode", good_args(), outbox}));
  auto answers = outbox->answers(1);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].kind, Sent::RejectMessage);
}

TEST_F(DispatcherTest, AtOnceBodyAnswersOnTheDispatchingThreadBeforeReturning) {
  ASSERT_TRUE(call(1, "at_once_null"));
  auto answers = outbox->answers(1);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].kind, Sent::Resolve);
  EXPECT_EQ(answers[0].payload, "null");
  EXPECT_EQ(answers[0].thread, std::this_thread::get_id());
}

TEST_F(DispatcherTest, TaskReturnsAtOnceAndAnswersFromTheRuntimeWhenItsBodyEnds) {
  auto [sender, receiver] = async::one_shot();
  probe->gate.emplace(std::move(receiver));
  ASSERT_TRUE(call(1, "task_gated"));
  // The body waits for the gate, so nothing can have been answered yet.
  EXPECT_TRUE(outbox->answers(1).empty());
  EXPECT_EQ(probe->bodies, 0);
  std::move(sender).fire();
  ASSERT_TRUE(outbox->wait_for_answers(1));
  auto answers = outbox->answers(1);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].kind, Sent::Resolve);
  EXPECT_EQ(answers[0].payload, "\"done\"");
  EXPECT_NE(answers[0].thread, std::this_thread::get_id());
  EXPECT_EQ(probe->bodies, 1);
}

TEST_F(DispatcherTest, ABodysErrorIsTheRejectionInItsJsonForm) {
  ASSERT_TRUE(call(1, "at_once_error"));
  ASSERT_TRUE(call(2, "task_error"));
  ASSERT_TRUE(outbox->wait_for_answers(2));
  auto first = outbox->answers(1);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].kind, Sent::RejectError);
  EXPECT_EQ(first[0].payload, R"({"code":"disk_space_low","details":{"freeBytes":1,"neededBytes":2}})");
  auto second = outbox->answers(2);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].kind, Sent::RejectError);
  EXPECT_EQ(second[0].payload, R"({"code":"game_busy"})");
}

TEST_F(DispatcherTest, FailuresInsideOrAroundABodyAreAnsweredOnceAsUnexpected) {
  const char* names[] = {"at_once_throws",  "at_once_bad_utf8",     "handler_throws",
                         "handler_forgets", "task_throws_at_start", "task_throws_later"};
  std::uint64_t id = 1;
  for (const char* name : names) ASSERT_TRUE(call(id++, name));
  ASSERT_TRUE(outbox->wait_for_answers(std::size(names)));
  for (std::uint64_t i = 1; i < id; ++i) {
    auto answers = outbox->answers(i);
    ASSERT_EQ(answers.size(), 1u) << names[i - 1];
    EXPECT_EQ(answers[0].kind, Sent::RejectError) << names[i - 1];
    EXPECT_EQ(answers[0].payload, R"({"code":"unexpected"})") << names[i - 1];
  }
}

TEST_F(DispatcherTest, AHandlerThatAnswersTwiceStillAnswersOnce) {
  ASSERT_TRUE(call(1, "handler_answers_twice"));
  auto answers = outbox->answers(1);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].kind, Sent::Resolve);
}

TEST_F(DispatcherTest, ChannelRecordsOfACallArriveBeforeItsAnswer) {
  constexpr int calls = 16;
  for (int i = 0; i < calls; ++i) {
    // Call i uses channel 100 + i.
    ASSERT_TRUE(call(static_cast<std::uint64_t>(i), "task_records",
                     {{"onProgress", {{"$channel", static_cast<std::uint64_t>(100 + i)}}}}));
  }
  ASSERT_TRUE(outbox->wait_for_answers(calls));
  auto sent = outbox->sent();
  for (int i = 0; i < calls; ++i) {
    int records = 0;
    bool answered = false;
    for (const auto& s : sent) {
      if (s.kind == Sent::Record && s.id == static_cast<std::uint64_t>(100 + i)) {
        EXPECT_FALSE(answered) << "record after the answer of call " << i;
        EXPECT_EQ(s.payload, "{\"n\":" + std::to_string(records) + "}");
        ++records;
      } else if (s.is_answer() && s.id == static_cast<std::uint64_t>(i)) {
        EXPECT_FALSE(answered) << "second answer of call " << i;
        answered = true;
        EXPECT_EQ(s.payload, "40");
      }
    }
    EXPECT_TRUE(answered);
    EXPECT_EQ(records, 40);
  }
}

// An outbox that fails every delivery: the dispatcher must neither crash nor throw.
class BrokenOutbox : public bridge::Outbox {
 public:
  void channel_record(std::uint64_t, std::string) override { throw std::runtime_error("gone"); }
  void resolve(std::uint64_t, std::string) override { throw std::runtime_error("gone"); }
  void reject_error(std::uint64_t, std::string) override { throw std::runtime_error("gone"); }
  void reject_message(std::uint64_t, std::string) override { throw std::runtime_error("gone"); }
};

TEST_F(DispatcherTest, AnOutboxThatCannotDeliverLosesAnswersNotTheProcess) {
  auto broken = std::make_shared<BrokenOutbox>();
  for (const char* name : {"at_once_null", "at_once_error", "decode", "handler_throws"}) {
    EXPECT_NO_THROW(EXPECT_TRUE(dispatcher.dispatch(bridge::Call{1, name, nlohmann::json::object(), broken})));
  }
  bridge::ProgressChannel channel(broken, 3);
  EXPECT_NO_THROW(channel.send({{"n", 1}}));
}

}  // namespace
}  // namespace quillmor::app::dispatch

// The compiler's side of every coroutine in the launcher: the temporaries of a statement that
// holds a co_await are made and destroyed once each, whatever builds them. A compiler that copies
// them into the coroutine's frame bytewise and then destroys both copies (as GCC 12 does for
// aggregates and closures that copy) frees what they own twice; the build refuses the compilers
// known to, and this test finds any other.

#include <functional>
#include <utility>

#include <gtest/gtest.h>

#include "async/runtime.h"
#include "support/run_task.h"

namespace quillmor::async {
namespace {

// How many objects of a type were made, and how many destroyed.
struct Census {
  int made = 0;
  int destroyed = 0;
};

// An object that reports its making and its destruction to a census. It owns nothing, so an
// object destroyed twice shows in the counts rather than as a crash.
class Counted {
 public:
  Counted(Census& census, int value) : census_(&census), value_(value) { ++census_->made; }
  Counted(const Counted& other) : census_(other.census_), value_(other.value_) { ++census_->made; }
  Counted(Counted&& other) noexcept : census_(other.census_), value_(other.value_) { ++census_->made; }
  Counted& operator=(const Counted&) = delete;
  Counted& operator=(Counted&&) = delete;
  ~Counted() { ++census_->destroyed; }

  int value() const { return value_; }

 private:
  Census* census_;
  int value_;
};

struct Pair {
  Counted first;
  Counted second;
};

Task<int> sum(Pair pair) { co_return pair.first.value() + pair.second.value(); }
Task<int> sum_of(const Pair& pair) { co_return pair.first.value() + pair.second.value(); }
template <class F>
Task<int> call(F fn) {
  co_return fn();
}
Task<int> one() { co_return 1; }
int plain_sum(const Pair& pair) { return pair.first.value() + pair.second.value(); }
Pair pair_of(const Counted& counted) { return Pair{counted, counted}; }

TEST(CoAwaitTemporaries, EveryObjectOfAStatementWithACoAwaitIsDestroyedOnce) {
  struct Form {
    const char* what;
    Task<int> (*statement)(const Counted& seed);
    int result;
  };
  // The seed's value is 3.
  const Form forms[] = {
      {"a braced aggregate as the awaited call's argument",
       [](const Counted& seed) -> Task<int> {
         co_return co_await sum(Pair{seed, seed});
       },
       6},
      {"a parenthesised aggregate as the awaited call's argument",
       [](const Counted& seed) -> Task<int> { co_return co_await sum(Pair(seed, seed)); }, 6},
      {"a parenthesised aggregate bound to the awaited call's reference",
       [](const Counted& seed) -> Task<int> { co_return co_await sum_of(Pair(seed, seed)); }, 6},
      {"a braced aggregate beside the co_await",
       [](const Counted& seed) -> Task<int> {
         co_return plain_sum(Pair{seed, seed}) + co_await one();
       },
       7},
      {"a parenthesised aggregate beside the co_await",
       [](const Counted& seed) -> Task<int> { co_return plain_sum(Pair(seed, seed)) + co_await one(); }, 7},
      {"a closure that copies",
       [](const Counted& seed) -> Task<int> { co_return co_await call([seed] { return seed.value(); }); }, 3},
      {"a closure that copies into a name of its own",
       [](const Counted& seed) -> Task<int> { co_return co_await call([copy = seed] { return copy.value(); }); }, 3},
      {"a closure that copies an int",
       [](const Counted& seed) -> Task<int> {
         const int held = seed.value();
         co_return co_await call([held] { return held; });
       },
       3},
      {"a closure that copies an object named like that int",
       [](const auto& held) -> Task<int> { co_return co_await call([held] { return held.value(); }); }, 3},
      {"a closure that copies, given to a constructor",
       [](const Counted& seed) -> Task<int> {
         co_return co_await call(std::function<int()>([seed] { return seed.value(); }));
       },
       3},
      {"a closure that refers",
       [](const Counted& seed) -> Task<int> { co_return co_await call([&seed] { return seed.value(); }); }, 3},
      {"a call's result as the awaited call's argument",
       [](const Counted& seed) -> Task<int> { co_return co_await sum(pair_of(seed)); }, 6},
      {"a named aggregate, moved into the awaited call",
       [](const Counted& seed) -> Task<int> {
         Pair pair{seed, seed};
         co_return co_await sum(std::move(pair));
       },
       6},
  };
  Runtime runtime;
  for (const auto& form : forms) {
    SCOPED_TRACE(form.what);
    Census census;
    {
      const Counted seed(census, 3);
      EXPECT_EQ(testing::run(runtime, form.statement(seed)), form.result);
    }
    EXPECT_EQ(census.destroyed, census.made);
  }
}

}  // namespace
}  // namespace quillmor::async

#include "platform/credentials.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "support/secret_service.h"
#include "support/temp_dir.h"

namespace quillmor::platform {
namespace {

using namespace std::chrono_literals;
using testing::KeyringDaemon;
using testing::PrivateSessionBus;
using testing::SilentSecretService;
using testing::TempDir;

const CredentialItem kStagingItem{"com.quillmor.launcher", "refresh-token https://127.0.0.1:47802/v1/quillmor"};
const CredentialItem kOtherItem{"com.quillmor.launcher", "refresh-token https://api.example.test/v1/quillmor"};

PrivateSessionBus& private_bus() {
  std::string why;
  PrivateSessionBus* bus = PrivateSessionBus::get(&why);
  if (!bus) throw std::runtime_error(why);
  return *bus;
}

class SecretServiceStore : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!PrivateSessionBus::get(&why)) GTEST_SKIP() << why;
  }
};

TEST_F(SecretServiceStore, WritesReadsReplacesAndRemovesOneItemPerAccount) {
  TempDir home;
  std::string why;
  auto keyring = KeyringDaemon::start(private_bus(), home.path(), &why);
  ASSERT_TRUE(keyring) << why;
  auto store = system_credential_store();

  auto missing = store->read(kStagingItem);
  ASSERT_TRUE(missing) << missing.error().message;
  EXPECT_FALSE(missing->has_value());

  ASSERT_TRUE(store->write(kStagingItem, "first"));
  ASSERT_TRUE(store->write(kOtherItem, "other"));
  ASSERT_TRUE(store->write(kStagingItem, "second"));
  auto read = store->read(kStagingItem);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(read->value_or("(none)"), "second");
  EXPECT_EQ(store->read(kOtherItem)->value_or("(none)"), "other");

  auto removed = store->remove(kStagingItem);
  ASSERT_TRUE(removed) << removed.error().message;
  EXPECT_TRUE(*removed);
  auto removed_again = store->remove(kStagingItem);
  ASSERT_TRUE(removed_again) << removed_again.error().message;
  EXPECT_FALSE(*removed_again);  // a missing item is told apart from a failure
  EXPECT_FALSE(store->read(kStagingItem)->has_value());
  EXPECT_EQ(store->read(kOtherItem)->value_or("(none)"), "other");
}

TEST_F(SecretServiceStore, ItemsOutliveTheKeyringDaemon) {
  TempDir home;
  std::string why;
  {
    auto keyring = KeyringDaemon::start(private_bus(), home.path(), &why);
    ASSERT_TRUE(keyring) << why;
    ASSERT_TRUE(system_credential_store()->write(kStagingItem, "kept"));
  }
  auto keyring = KeyringDaemon::start(private_bus(), home.path(), &why);
  ASSERT_TRUE(keyring) << why;
  auto read = system_credential_store()->read(kStagingItem);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(read->value_or("(none)"), "kept");
}

TEST_F(SecretServiceStore, NoServiceOnTheBusFailsEveryCall) {
  ASSERT_FALSE(private_bus().has_owner(testing::kSecretServiceName));
  auto store = system_credential_store();
  EXPECT_FALSE(store->read(kStagingItem));
  EXPECT_FALSE(store->write(kStagingItem, "lost"));
  EXPECT_FALSE(store->remove(kStagingItem));
}

TEST_F(SecretServiceStore, ServiceThatNeverAnswersRunsIntoTheTimeLimit) {
  std::string why;
  auto store = system_credential_store(300ms);
  {
    auto silent = SilentSecretService::start(private_bus(), &why);
    ASSERT_TRUE(silent) << why;
    auto read = store->read(kStagingItem);
    ASSERT_FALSE(read);
    EXPECT_NE(read.error().message.find("did not answer"), std::string::npos) << read.error().message;
    EXPECT_FALSE(store->write(kStagingItem, "late"));
    EXPECT_FALSE(store->remove(kStagingItem));
  }
  // Nothing of the abandoned calls is left to interfere with a store that answers.
  TempDir home;
  auto keyring = KeyringDaemon::start(private_bus(), home.path(), &why);
  ASSERT_TRUE(keyring) << why;
  auto read = store->read(kStagingItem);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_FALSE(read->has_value());
  ASSERT_TRUE(store->write(kStagingItem, "on time"));
  EXPECT_EQ(store->read(kStagingItem)->value_or("(none)"), "on time");
}

// Without any session bus the store fails at once rather than waiting. Run in a process of its
// own: the bus a process talks to is fixed by its first call.
TEST(SecretServiceStoreWithoutBus, FailsEveryCall) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quillmor/bus", 1);
        auto store = system_credential_store();
        const bool all_failed = !store->read(kStagingItem) && !store->write(kStagingItem, "lost") &&
                                !store->remove(kStagingItem);
        std::_Exit(all_failed ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quillmor::platform

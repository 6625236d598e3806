#include "platform/available_space.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/small_volume.h"

namespace quillmor::platform {
namespace {

constexpr std::uint64_t kVolumeBytes = 4 * 1024 * 1024;

TEST(AvailableSpace, MeasuresTheNearestExistingAncestorOfAMissingFolder) {
  auto volume = testing::SmallVolume::mount(kVolumeBytes);
  if (!volume) GTEST_SKIP() << "this machine does not allow mounting a tmpfs";
  EXPECT_EQ(available_space(volume->path()), kVolumeBytes);
  EXPECT_EQ(available_space(*volume / "game" / "not" / "there"), kVolumeBytes);
}

TEST(AvailableSpace, CountsWhatIsAlreadyWritten) {
  auto volume = testing::SmallVolume::mount(kVolumeBytes);
  if (!volume) GTEST_SKIP() << "this machine does not allow mounting a tmpfs";
  {
    std::ofstream out(*volume / "taken", std::ios::binary);
    const std::string block(1024 * 1024, 'x');
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  EXPECT_EQ(available_space(*volume / "taken"), kVolumeBytes - 1024 * 1024);
}

TEST(AvailableSpace, UnknownWhenNoAncestorCanBeLookedAtOrThePathHoldsNul) {
  EXPECT_EQ(available_space("no-such-folder-anywhere/game"), std::nullopt);
  EXPECT_EQ(available_space(std::filesystem::path(std::string("/tmp/a\0b", 8))), std::nullopt);
}

}  // namespace
}  // namespace quillmor::platform

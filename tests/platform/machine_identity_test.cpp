// The machine-identity probes: the Linux platform-UUID files, the real interface walk inside a
// network namespace made by the test (veth pairs given the addresses), the identifier of this
// machine, and the macOS ioreg reader on fixture text.

#include "platform/machine_identity.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "game/hwid/values.h"
#include "platform/ioreg.h"
#include "platform/linux/machine_identity.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/paths.h"
#include "support/temp_dir.h"

namespace quillmor::platform {
namespace {

using quillmor::testing::ChildProcess;
using quillmor::testing::TempDir;

ChildProcess run_program(std::filesystem::path program, std::vector<std::string> args) {
  quillmor::testing::ChildOptions options;
  options.program = std::move(program);
  options.args = std::move(args);
  return ChildProcess(options);
}

using quillmor::testing::write_file;

TEST(LinuxPlatformUuid, TheFirmwareUuidWhereReadableOtherwiseTheMachineId) {
  TempDir dir;
  write_file(dir / "machine-id", "3d1219c7c4c5404aaa1f6d2a48adfda4\n");
  write_file(dir / "product_uuid", "4C4C4544-0042-3510-8052-B4C04F4E4B32\n");
  EXPECT_EQ(linux_os::platform_uuid_from(dir / "product_uuid", dir / "machine-id"),
            "4C4C4544-0042-3510-8052-B4C04F4E4B32\n");
  EXPECT_EQ(linux_os::platform_uuid_from(dir / "missing", dir / "machine-id"), "3d1219c7c4c5404aaa1f6d2a48adfda4\n");
  write_file(dir / "blank", " \n");
  EXPECT_EQ(linux_os::platform_uuid_from(dir / "blank", dir / "machine-id"), "3d1219c7c4c5404aaa1f6d2a48adfda4\n");
  EXPECT_EQ(linux_os::platform_uuid_from(dir / "missing", dir / "blank"), std::nullopt);
  EXPECT_EQ(linux_os::platform_uuid_from(dir / "missing", dir / "also-missing"), std::nullopt);
  // A folder or a FIFO in the file's place is not read (a FIFO would block).
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(linux_os::platform_uuid_from(dir / "fifo", dir.path()), std::nullopt);
  write_file(dir / "huge", std::string(100'000, 'a'));
  EXPECT_EQ(linux_os::platform_uuid_from(dir / "huge", dir / "missing"), std::nullopt);
}

// Runs the peer in a fresh network namespace after `setup` (shell commands) made its interfaces;
// its output lines. None when this machine cannot make namespaces or veth interfaces.
std::optional<std::vector<std::string>> in_namespace(const std::string& setup, const std::string& mode) {
  const std::string peer = quillmor::testing::helper_program("hardware_id_peer").string();
  ChildProcess child = run_program("/usr/bin/unshare", {"-n", "/bin/sh", "-c", setup + "\nexec \"$0\" " + mode, peer});
  const std::string out = child.read_all_stdout();
  const std::string errors = child.read_all_stderr();
  const int status = child.wait();
  if (status != 0) {
    ADD_FAILURE() << "unshare -n: status " << status << ": " << errors;
    return std::nullopt;
  }
  std::vector<std::string> lines;
  std::istringstream stream(out);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// Skips the test where network namespaces or veth interfaces cannot be made (not root, no
// kernel support); everywhere else the probe runs for real.
bool namespaces_available() {
  ChildProcess probe =
      run_program("/usr/bin/unshare", {"-n", "/bin/sh", "-c", "ip link add qa type veth peer name qb"});
  probe.read_all_stderr();
  return probe.wait() == 0;
}

// Shell commands that add veth pairs with these addresses (two interfaces per pair).
std::string veth_pairs(const std::vector<std::string>& addresses) {
  std::string script = "set -e\n";
  for (std::size_t i = 0; i + 1 < addresses.size(); i += 2) {
    script += "ip link add v" + std::to_string(i) + " address " + addresses[i] + " type veth peer name v" +
              std::to_string(i + 1) + " address " + addresses[i + 1] + "\n";
  }
  return script;
}

std::string mac_hash(const std::string& text) { return game::hwid::hash("mac", text); }

std::string components(const std::vector<std::string>& macs) {
  std::string out = R"({"components":[)";
  for (std::size_t i = 0; i < macs.size(); ++i) {
    if (i != 0) out += ",";
    out += R"({"kind":"mac","hash":")" + mac_hash(macs[i]) + R"("})";
  }
  return out + "]}";
}

class LinuxInterfaces : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!namespaces_available())
      GTEST_SKIP() << "cannot make a network namespace with veth interfaces here (needs root)";
  }
};

TEST_F(LinuxInterfaces, TheWalkReportsEverySixByteAddress) {
  auto lines = in_namespace(veth_pairs({"00:11:22:33:44:55", "00:50:56:01:02:03"}), "addresses");
  ASSERT_TRUE(lines);
  // The loopback interface's all-zero address is reported too; the rules drop it later.
  EXPECT_EQ(std::multiset<std::string>(lines->begin(), lines->end()),
            (std::multiset<std::string>{"00:00:00:00:00:00", "00:11:22:33:44:55", "00:50:56:01:02:03"}));
}

TEST_F(LinuxInterfaces, TheIdentifierUsesTheGlobalAddressesOnly) {
  // A virtual machine's prefix is refused; a degenerate address is dropped and makes no room
  // for a fifth.
  auto lines = in_namespace(veth_pairs({"00:11:22:33:44:55", "00:50:56:01:02:03", "44:44:44:44:44:44",
                                        "00:aa:00:00:00:03", "00:aa:00:00:00:02", "50:00:00:00:00:05"}),
                            "nowhere");
  ASSERT_TRUE(lines);
  EXPECT_EQ(*lines,
            (std::vector<std::string>{components({"00:11:22:33:44:55", "00:aa:00:00:00:02", "00:aa:00:00:00:03"})}));
}

TEST_F(LinuxInterfaces, SixGlobalAddressesGiveTheFourSmallestAndATwiceSeenAddressCountsOnce) {
  auto six = in_namespace(veth_pairs({"00:20:00:00:00:06", "00:20:00:00:00:01", "00:20:00:00:00:05",
                                      "00:20:00:00:00:02", "00:20:00:00:00:04", "00:20:00:00:00:03"}),
                          "nowhere");
  ASSERT_TRUE(six);
  EXPECT_EQ(*six, (std::vector<std::string>{components(
                      {"00:20:00:00:00:01", "00:20:00:00:00:02", "00:20:00:00:00:03", "00:20:00:00:00:04"})}));

  auto twice = in_namespace(veth_pairs({"00:11:22:33:44:55", "00:11:22:33:44:55"}), "nowhere");
  ASSERT_TRUE(twice);
  EXPECT_EQ(*twice, (std::vector<std::string>{components({"00:11:22:33:44:55"})}));
}

// What the platform UUID of this machine is, read here without the launcher's code.
std::optional<std::string> this_machines_uuid() {
  for (const char* path : {"/sys/class/dmi/id/product_uuid", "/etc/machine-id"}) {
    std::ifstream file(path);
    std::string line;
    if (file && std::getline(file, line) && !line.empty()) return line;
  }
  return std::nullopt;
}

TEST_F(LinuxInterfaces, ThisMachineWithoutGlobalAddressesGivesItsPlatformUuidAlone) {
  auto uuid = this_machines_uuid();
  if (!uuid) GTEST_SKIP() << "this machine has neither a readable product_uuid nor /etc/machine-id";
  auto lines = in_namespace("", "collect");
  ASSERT_TRUE(lines);
  auto normalised = game::hwid::normalize(*uuid);
  ASSERT_TRUE(normalised);
  EXPECT_EQ(*lines, (std::vector<std::string>{R"({"components":[{"kind":"platform_uuid","hash":")" +
                                              game::hwid::hash("platform_uuid", *normalised) + R"("}]})"}));
  // With both sources pointed at nothing, nothing is left.
  EXPECT_EQ(in_namespace("", "nowhere"), (std::vector<std::string>{"none"}));
}

TEST(IoregPlatformUuid, ReadsTheFirstLineNamingIt) {
  const std::string fixture =
      "+-o J316sAP  <class IOPlatformExpertDevice, id 0x100000219, registered, matched, active, busy 0 (152 ms), "
      "retain 39>\r\n"
      "    {\r\n"
      "      \"IOPolledInterface\" = \"AppleARMWatchdogTimerHibernateHandler is not serializable\"\r\n"
      "      \"model\" = <\"MacBookPro18,2\">\r\n"
      "      \"IOPlatformUUID\" = \"1D2B7C7A-3D47-5E7B-9C3F-6A0E2B1C4D5E\"\r\n"
      "      \"IOPlatformUUID\" = \"SECOND-ONE\"\r\n"
      "      \"IOPlatformSerialNumber\" = \"C02XXXXXXX\"\r\n"
      "    }\r\n";
  EXPECT_EQ(ioreg_platform_uuid(fixture), "1D2B7C7A-3D47-5E7B-9C3F-6A0E2B1C4D5E");
  EXPECT_EQ(ioreg_platform_uuid("  \"IOPlatformUUID\" = \"ABC-unterminated\n"), "ABC-unterminated");
  EXPECT_EQ(ioreg_platform_uuid("  \"IOPlatformUUID\" = \n  \"x\" = \"y\"\n"), std::nullopt);
  EXPECT_EQ(ioreg_platform_uuid("  \"IOPlatformUUID\" = \"\xff-A\"\n"), "\xEF\xBF\xBD-A");
  EXPECT_EQ(ioreg_platform_uuid("  IOPlatformUUID = \"x\"\n"), std::nullopt);
  EXPECT_EQ(ioreg_platform_uuid(""), std::nullopt);
}

}  // namespace
}  // namespace quillmor::platform

#include "game/launch/command_line.h"

#include <algorithm>
#include <utility>

#include "base/error/codes.h"
#include "base/error/error.h"
#include "game/launch/path_text.h"
#include "game/launch/substitute.h"
#include "install/files/game_dir.h"

namespace quillmor::game::launch {
namespace {

namespace schema = release::schema;

constexpr std::uint64_t kMaxInitialHeapMb = 1024;
constexpr std::string_view kPlayerName = "Player";

Result<std::string> classpath_text(const Launch& launch) {
  const std::string_view separator = launch.platform.os == "windows" ? ";" : ":";
  std::string joined;
  bool first = true;
  for (std::string_view entry : schema::classpath_for(launch.manifest, launch.platform)) {
    auto text = path_str(install::files::resolve(launch.game_dir, entry));
    if (!text) return std::move(text).error();
    if (!first) joined.append(separator);
    joined.append(*text);
    first = false;
  }
  return joined;
}

void append_applicable(std::vector<std::string>& args, const std::vector<schema::LaunchArgument>& arguments,
                       const schema::Platform& platform, const Placeholders& table) {
  for (const schema::LaunchArgument& argument : arguments) {
    if (schema::applies_to(argument, platform)) args.push_back(substitute(argument.value, table));
  }
}

}  // namespace

Result<CommandLine> Launch::command_line() const {
  const schema::Runtime* runtime = manifest.runtime_for(platform);
  if (runtime == nullptr) return Error(error::codes::kPlatformUnsupported);
  std::filesystem::path java = install::files::resolve(install::files::resolve(game_dir, runtime->root), runtime->java);

  auto game_dir_text = path_str(game_dir);
  if (!game_dir_text) return std::move(game_dir_text).error();
  auto classpath = classpath_text(*this);
  if (!classpath) return std::move(classpath).error();
  auto assets_root = path_str(game_dir / "assets");
  if (!assets_root) return std::move(assets_root).error();
  auto natives = path_str(game_dir / ".quillmor" / "natives" / manifest.release_id);
  if (!natives) return std::move(natives).error();

  const Placeholders table = {
      {"game_directory", std::move(*game_dir_text)}, {"assets_root", std::move(*assets_root)},
      {"assets_index_name", manifest.assets.id},     {"natives_directory", std::move(*natives)},
      {"classpath", std::move(*classpath)},          {"launcher_version", std::string(launcher_version)},
      {"auth_uuid", std::string(account_id)},        {"auth_player_name", std::string(kPlayerName)},
  };

  CommandLine line{std::move(java), {}};
  line.args.push_back("-Xms" + std::to_string(std::min(memory_mb, kMaxInitialHeapMb)) + "M");
  line.args.push_back("-Xmx" + std::to_string(memory_mb) + "M");
  append_applicable(line.args, manifest.launch.jvm_args, platform, table);
  // The game must not accept agents loaded into it after start.
  line.args.emplace_back("-XX:+DisableAttachMechanism");
  line.args.emplace_back("-XX:-EnableDynamicAgentLoading");
  line.args.push_back(manifest.launch.main_class);
  append_applicable(line.args, manifest.launch.game_args, platform, table);
  return line;
}

}  // namespace quillmor::game::launch

#pragma once
// Steps taken as a user who is not the superuser, for what only permissions stop: the
// superuser passes every permission check, so such a step runs in a peer process (bin/
// other_user_peer) as "nobody", on files handed to that user.

#include <filesystem>
#include <string>
#include <vector>

namespace quillmor::testing {

// "nobody" and "nogroup".
inline constexpr unsigned kOtherUser = 65534;
inline constexpr unsigned kOtherGroup = 65534;

// Whether this process can start a peer as the other user: only the superuser can.
bool can_act_as_other_user();

// Hands `path` and everything below it (a link as itself) to the other user, and lets every user
// pass through the folders above it, up to the first that already lets them.
void give_to_other_user(const std::filesystem::path& path);

// A tree at a name of the launcher's own that its owner cannot empty as it stands: a read-only
// folder with files inside, or one without any permission; or, `theirs`, one of another user's
// (the superuser's) with files, which no removal by the owner can take away.
struct StubbornTree {
  const char* what;
  void (*plant)(const std::filesystem::path& at);
  bool theirs;
};
const std::vector<StubbornTree>& stubborn_trees();

// Plants `tree` at `at`, somewhere below `root`, and hands `root` with all it holds to the other
// user: all but the folder of the superuser's that a tree of theirs holds.
void plant_for_other_user(const StubbornTree& tree, const std::filesystem::path& root, const std::filesystem::path& at);

// Runs other_user_peer as the other user with `args` after the user and group; what it printed,
// without the line feed, or "(peer failed: ...)".
std::string as_other_user(const std::vector<std::string>& args);
// The same step: what it printed, as above, and what it wrote to standard error, the launcher's
// diagnostics among it.
struct OtherUserRun {
  std::string out;
  std::string err;
};
OtherUserRun run_as_other_user(const std::vector<std::string>& args);

}  // namespace quillmor::testing

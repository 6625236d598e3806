/*
 * Sets up files for uid and gid 65534 and runs the other_user_peer helper as that user, so that
 * permission checks apply. give_to_other_user changes ownership without following links and opens
 * search permission on the folders above. stubborn_trees lists planting functions that
 * plant_for_other_user pairs with that hand-over. lchown and starting a peer as another user need
 * the superuser.
 */
#include "support/other_user.h"

#include <unistd.h>

#include "support/child_process.h"
#include "support/files.h"
#include "support/paths.h"

namespace quillmor::testing {

namespace fs = std::filesystem;

bool can_act_as_other_user() { return ::geteuid() == 0; }

void give_to_other_user(const fs::path& path) {
  auto hand_over = [](const fs::path& entry) {
    // lchown changes a link itself, not what it points to.
    if (::lchown(entry.c_str(), kOtherUser, kOtherGroup) != 0) throw fs::filesystem_error("lchown", entry, {});
  };
  hand_over(path);
  // symlink_status keeps a link to a folder from being walked; the recursive iterator by default
  // does not enter linked folders either.
  if (fs::is_directory(fs::symlink_status(path))) {
    for (const auto& entry : fs::recursive_directory_iterator(path)) hand_over(entry.path());
  }
  // For root /t/x/y, if x lacks others' search permission and /t has it, only x gains it and the
  // loop stops at /t. At "/" the loop ends, since it has no relative path.
  for (fs::path above = path.parent_path(); above.has_relative_path(); above = above.parent_path()) {
    const auto perms = fs::status(above).permissions();
    if ((perms & fs::perms::others_exec) != fs::perms::none) break;
    fs::permissions(above, fs::perms::others_exec, fs::perm_options::add);
  }
}

const std::vector<StubbornTree>& stubborn_trees() {
  static const std::vector<StubbornTree> trees = {
      {"a read-only folder with files",
       [](const fs::path& at) {
         write_file(at / "sub/a", "x");
         write_file(at / "sub/deeper/b", "x");
         // Write permission is removed only after the files exist, so the owner cannot unlink
         // entries inside.
         fs::permissions(at / "sub", fs::perms(0555));
       },
       false},
      {"a folder without any permission",
       [](const fs::path& at) {
         write_file(at / "closed/a", "x");
         // With no permission, the owner can neither list nor enter the folder.
         fs::permissions(at / "closed", fs::perms::none);
       },
       false},
      {"another user's folder with files",
       [](const fs::path& at) {
         write_file(at / "theirs/a", "x");
         fs::permissions(at / "theirs", fs::perms(0555));
       },
       true},
  };
  return trees;
}

void plant_for_other_user(const StubbornTree& tree, const fs::path& root, const fs::path& at) {
  tree.plant(at);
  give_to_other_user(root);
  if (!tree.theirs) return;
  // Gives the folder and its file back to uid and gid 0 after give_to_other_user made them the
  // other user's.
  for (const fs::path& theirs : {at / "theirs", at / "theirs/a"}) {
    if (::lchown(theirs.c_str(), 0, 0) != 0) throw fs::filesystem_error("lchown", theirs, {});
  }
}

OtherUserRun run_as_other_user(const std::vector<std::string>& args) {
  std::vector<std::string> all = {std::to_string(kOtherUser), std::to_string(kOtherGroup)};
  all.insert(all.end(), args.begin(), args.end());
  const auto done = run_to_end(ChildOptions{helper_program("other_user_peer"), all, std::nullopt, std::nullopt}, "");
  // A failed run puts its status and stderr into `out`, so a test comparing the text fails with
  // the reason shown.
  if (done.status != 0) return {"(peer failed: " + std::to_string(done.status) + " " + done.err + ")", done.err};
  std::string out = done.out;
  // Only one trailing line feed is removed.
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return {out, done.err};
}

std::string as_other_user(const std::vector<std::string>& args) { return run_as_other_user(args).out; }

}  // namespace quillmor::testing

// A launcher run by a user who is not the superuser, who passes every permission check: it takes
// on the user and group it is given, runs one of the launcher's removals and prints "ok" or what
// the removal answered (the system's message, or the page's code).
//   other_user_peer UID GID remove PATH        the removal of a tree
//   other_user_peer UID GID launch-log FOLDER  opening the launch log of the game folder
//   other_user_peer UID GID game-lock FOLDER   one try at the lock of the game folder
// Exit 0 when it ran, whatever the outcome; 77 when it cannot take on the user; 2 for a usage
// error.

#include <grp.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

#include "game/launch/launch_log.h"
#include "install/game_lock.h"
#include "platform/remove_tree.h"

namespace {

bool become(const char* uid_text, const char* gid_text) {
  const auto uid = static_cast<uid_t>(std::strtoul(uid_text, nullptr, 10));
  const auto gid = static_cast<gid_t>(std::strtoul(gid_text, nullptr, 10));
  return ::setgroups(0, nullptr) == 0 && ::setresgid(gid, gid, gid) == 0 && ::setresuid(uid, uid, uid) == 0 &&
         ::geteuid() == uid;
}

std::string removed(const char* path) {
  const std::error_code error = quillmor::platform::remove_tree(path);
  return error ? error.message() : "ok";
}

std::string launch_log(const char* folder) {
  auto log = quillmor::game::launch::open_launch_log(folder);
  return log ? "ok" : log.error().code();
}

std::string game_lock(const char* folder) {
  auto lock = quillmor::install::try_lock_game_dir(folder);
  if (!lock) return lock.error().code();
  return lock->has_value() ? "ok" : "try again";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: other_user_peer UID GID remove|launch-log|game-lock PATH\n";
    return 2;
  }
  if (!become(argv[1], argv[2])) {
    std::cerr << "other_user_peer: cannot take on user " << argv[1] << "\n";
    return 77;
  }
  const std::string_view what = argv[3];
  if (what == "remove") {
    std::cout << removed(argv[4]) << std::endl;
  } else if (what == "launch-log") {
    std::cout << launch_log(argv[4]) << std::endl;
  } else if (what == "game-lock") {
    std::cout << game_lock(argv[4]) << std::endl;
  } else {
    std::cerr << "other_user_peer: unknown step " << what << "\n";
    return 2;
  }
  return 0;
}

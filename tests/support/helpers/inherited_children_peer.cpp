// A launcher stand-in for the test of inherited children. "old" starts a child that ends as
// soon as the old image is gone (its pipe closes on exec, as a web process's connection does),
// then replaces itself with "new <child>", as a restart in place does. "new" reaps what it
// inherited, starts a child of its own and waits for that one itself, and says on standard
// output whether the inherited child was reaped and what its own child's exit status was.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/inherited_children.h"

namespace {

int start_old_image(const char* self) {
  int pipe_ends[2];
  if (::pipe2(pipe_ends, O_CLOEXEC) != 0) return 2;
  const pid_t child = ::fork();
  if (child < 0) return 2;
  if (child == 0) {
    ::close(pipe_ends[1]);
    char byte;
    while (::read(pipe_ends[0], &byte, 1) > 0) {
    }
    _exit(0);
  }
  const std::string id = std::to_string(child);
  ::execl(self, self, "new", id.c_str(), static_cast<char*>(nullptr));
  return 2;
}

// Reaped: gone from the process table. A zombie stays listed with state "Z".
bool reaped(const std::string& id) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < limit) {
    if (!std::filesystem::exists("/proc/" + id)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

int run_new_image(const std::string& inherited) {
  quillmor::platform::reap_inherited_children();
  const pid_t own = ::fork();
  if (own < 0) return 2;
  if (own == 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    _exit(7);
  }
  std::printf("%s\n", reaped(inherited) ? "inherited child reaped" : "inherited child left a zombie");
  int status = 0;
  const pid_t waited = ::waitpid(own, &status, 0);
  if (waited == own && WIFEXITED(status)) {
    std::printf("own child: %d\n", WEXITSTATUS(status));
  } else {
    std::printf("own child: lost\n");
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "old") return start_old_image(argv[0]);
  if (argc == 3 && std::string(argv[1]) == "new") return run_new_image(argv[2]);
  std::fprintf(stderr, "usage: inherited_children_peer old\n");
  return 2;
}

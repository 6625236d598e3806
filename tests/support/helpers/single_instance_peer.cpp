// A launcher stand-in for the single-instance tests: it claims the guard in the folder and for
// the identifier it is given, and prints "first" or "second" on standard output. A first one
// prints "launch <cwd>" for every later launch and keeps the guard until its input ends.

#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <mutex>
#include <string>

#include "platform/single_instance.h"

int main(int argc, char** argv) {
  using namespace quillmor::platform;
  if (argc != 3) {
    std::cerr << "usage: single_instance_peer <folder> <identifier>\n";
    return 2;
  }
  std::mutex out;
  auto claim = claim_single_instance(argv[1], argv[2], LaunchRequest{{}, std::filesystem::current_path().string()},
                                     [&out](LaunchRequest request) {
                                       std::lock_guard lock(out);
                                       std::cout << "launch " << request.cwd << std::endl;
                                     });
  if (!claim) {
    std::cerr << claim.error() << "\n";
    return 1;
  }
  if (std::holds_alternative<AlreadyRunning>(*claim)) {
    std::cout << "second" << std::endl;
    return 0;
  }
  {
    std::lock_guard lock(out);
    std::cout << "first" << std::endl;
  }
  char c;
  while (::read(0, &c, 1) > 0) {
  }
  return 0;
}

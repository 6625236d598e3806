// Opens the URL it is given with the link opener, so that tests can give it an environment of
// its own (private XDG folders with a handler they control). Exit 0: opened; 3: not, and why.

#include <iostream>

#include "platform/opener.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: open_url_peer <url>\n";
    return 2;
  }
  auto opened = quillmor::platform::open_with_default_handler(argv[1]);
  if (!opened) {
    std::cerr << opened.error() << "\n";
    return 3;
  }
  return 0;
}

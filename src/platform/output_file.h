#pragma once
// A file that a child process writes its output to: opened by the launcher, handed over as the
// child's standard streams, and closed by the launcher once the child has its copy.

#include <string_view>

#include "platform/file.h"
#include "platform/folder.h"
#include "platform/storage_error.h"

namespace quillmor::platform {

class OutputFile {
 public:
  // Opens `name` in `folder` for writing, created (0666 less the umask) when missing and emptied
  // when it is a regular file; close-on-exec, so that only a child that is handed it gets it. A
  // symbolic link there is never followed: it, and anything else at the name that is not a
  // regular file this process can write (a FIFO, a folder, a file without write permission), is
  // removed and a new file made in its place. Never waits on what it finds. A regular file with
  // other names elsewhere (a hard link) is still a regular file, and is written.
  static IoResult<OutputFile> create_or_truncate(const Folder& folder, std::string_view name);

  int fd() const { return file_.native(); }

 private:
  explicit OutputFile(File file) : file_(std::move(file)) {}
  File file_;
};

}  // namespace quillmor::platform

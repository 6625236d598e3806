#pragma once
// Where the tests find the source tree and the build beside them. The two folders are written
// into one generated source, so that no other object of the tests depends on where the clone
// sits and a compiler cache can share them between clones.

#include <filesystem>

namespace quillmor::testing {

// The root of the source tree (tools/local-services, the tests' own data files).
const std::filesystem::path& source_dir();

// The test helper program `name` built beside the test binaries.
std::filesystem::path helper_program(const char* name);

}  // namespace quillmor::testing

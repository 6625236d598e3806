#pragma once
// A thread with a stack of a chosen size, for work that needs more than the system's default
// (std::thread cannot set it).

#include <cstddef>
#include <functional>

namespace quillmor::platform {

// Runs `work` on a new thread whose stack is `stack_size` bytes and waits for it to end. False
// when no such thread could be made; `work` has not run then.
bool run_on_thread_with_stack(std::size_t stack_size, const std::function<void()>& work);

}  // namespace quillmor::platform

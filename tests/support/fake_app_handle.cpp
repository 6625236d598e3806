/*
 * Test doubles for the platform handle: window operations, events, opened links and exit requests
 * are recorded under a mutex for later inspection, and posted work waits in a queue until a test
 * calls run_posted.
 */
#include "support/fake_app_handle.h"

namespace quillmor::testing {

bool FakeWindow::set_title(std::string_view title) { return record("set_title " + std::string(title)); }

// The operation is recorded even while fail_all is set; only the answer changes.
bool FakeWindow::record(std::string operation) {
  std::lock_guard lock(mutex_);
  operations_.push_back(std::move(operation));
  return !fail_;
}

std::vector<std::string> FakeWindow::operations() {
  std::lock_guard lock(mutex_);
  return operations_;
}

void FakeWindow::fail_all(bool fail) {
  std::lock_guard lock(mutex_);
  fail_ = fail;
}

FakeAppHandle::FakeAppHandle() = default;

void FakeAppHandle::post_to_main(std::function<void()> work) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(work));
}

std::shared_ptr<platform::Window> FakeAppHandle::window(std::string_view label) {
  // Only the label "main" resolves, and it gives null once a test has reset main.
  if (label != "main") return nullptr;
  return main;
}

void FakeAppHandle::emit(std::string_view event, const nlohmann::ordered_json& payload) {
  std::lock_guard lock(mutex_);
  // The payload is stored as its dumped text, so tests compare serialised JSON.
  events_.emplace_back(std::string(event), payload.dump());
}

bool FakeAppHandle::open_url(std::string_view url) {
  std::lock_guard lock(mutex_);
  opened_.emplace_back(url);
  return open_url_succeeds;
}

void FakeAppHandle::exit(int status) {
  std::lock_guard lock(mutex_);
  exit_status_ = status;
}

// A restart is recorded as exit status 0, the same as exit(0).
void FakeAppHandle::request_restart() { exit(0); }

// Takes one item at a time and runs it outside the lock. Work may then post more without
// deadlocking on the mutex, and that work runs in the same call.
int FakeAppHandle::run_posted() {
  int ran = 0;
  for (;;) {
    std::function<void()> work;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) return ran;
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    work();
    ++ran;
  }
}

std::size_t FakeAppHandle::posted() {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

std::vector<std::string> FakeAppHandle::opened_urls() {
  std::lock_guard lock(mutex_);
  return opened_;
}

std::vector<std::pair<std::string, std::string>> FakeAppHandle::events() {
  std::lock_guard lock(mutex_);
  return events_;
}

std::optional<int> FakeAppHandle::exit_status() {
  std::lock_guard lock(mutex_);
  return exit_status_;
}

}  // namespace quillmor::testing

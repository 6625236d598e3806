#pragma once
// An application handle for tests: a "main" thread that is whichever thread calls run_posted(),
// a window that records what was done to it, and a link opener that records what it was asked.

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/app_handle.h"

namespace quillmor::testing {

class FakeWindow : public platform::Window {
 public:
  bool set_title(std::string_view title) override;
  bool unminimize() override { return record("unminimize"); }
  bool show() override { return record("show"); }
  bool set_focus() override { return record("set_focus"); }
  bool hide() override { return record("hide"); }

  // The operations in order, e.g. "show" or "set_title Quillmor Staging".
  std::vector<std::string> operations();
  // Every operation fails (answers false) while this is set; they are still recorded.
  void fail_all(bool fail);

 private:
  bool record(std::string operation);
  std::mutex mutex_;
  std::vector<std::string> operations_;
  bool fail_ = false;
};

class FakeAppHandle : public platform::AppHandle {
 public:
  FakeAppHandle();

  void post_to_main(std::function<void()> work) override;
  std::shared_ptr<platform::Window> window(std::string_view label) override;
  void emit(std::string_view event, const nlohmann::ordered_json& payload) override;
  bool open_url(std::string_view url) override;
  std::optional<std::filesystem::path> app_data_dir() override { return app_data; }
  std::optional<std::filesystem::path> local_app_data_dir() override { return local_app_data; }
  std::optional<std::filesystem::path> executable() override { return executable_path; }
  void exit(int status) override;
  void request_restart() override;

  // Runs the posted work, including work posted while it runs; answers how many ran.
  int run_posted();
  std::size_t posted();

  std::vector<std::string> opened_urls();
  std::vector<std::pair<std::string, std::string>> events();
  std::optional<int> exit_status();

  // The window "main"; none makes window() answer null.
  std::shared_ptr<FakeWindow> main = std::make_shared<FakeWindow>();
  bool open_url_succeeds = true;
  std::optional<std::filesystem::path> app_data;
  std::optional<std::filesystem::path> local_app_data;
  std::optional<std::filesystem::path> executable_path;

 private:
  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::string> opened_;
  std::vector<std::pair<std::string, std::string>> events_;
  std::optional<int> exit_status_;
};

}  // namespace quillmor::testing

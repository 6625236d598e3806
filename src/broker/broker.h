#pragma once
// The running ticket broker of one launch, as the game handle holds it. Destroying a Broker
// stops it: whoever takes it out of the handle and lets it go has ended the broker.
//
// This is the minimal form the game handle needs; the broker's listener and ticket handling
// fill it in. Until then a Broker only carries what stops it.

#include <functional>
#include <utility>

namespace quillmor::broker {

class Broker {
 public:
  // `stop` runs once, when the broker is destroyed.
  explicit Broker(std::function<void()> stop) : stop_(std::move(stop)) {}
  Broker(const Broker&) = delete;
  Broker& operator=(const Broker&) = delete;
  ~Broker() {
    if (stop_) stop_();
  }

 private:
  std::function<void()> stop_;
};

}  // namespace quillmor::broker

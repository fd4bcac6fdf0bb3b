#pragma once
// A REAPER registration as a value: made with Register(name, pointer), removed with
// Register("-name", the same pointer) when it goes out of scope, so that unload cannot forget
// one. Custom actions are the exception REAPER expects: they stay registered (keep()).
#include <string>

namespace tavrel::core {

class Registration {
 public:
  // Registers at once; result() is what Register answered (0 for a failure, a command id for
  // "custom_action").
  Registration(std::string name, void* pointer);
  ~Registration();
  Registration(Registration&& other) noexcept;
  Registration& operator=(Registration&& other) noexcept;
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;

  int result() const { return result_; }
  // Leaves it registered for good (REAPER keeps custom actions until it exits).
  void keep() { active_ = false; }

 private:
  void release() noexcept;

  std::string name_;
  void* pointer_ = nullptr;
  int result_ = 0;
  bool active_ = false;
};

}  // namespace tavrel::core

#include "core/registration.h"

#include <utility>

#include "api/host_api.h"

namespace tavrel::core {

Registration::Registration(std::string name, void* pointer) : name_(std::move(name)), pointer_(pointer) {
  const api::HostRegistration* host = api::registration();
  if (host == nullptr || host->Register == nullptr) return;
  result_ = host->Register(name_.c_str(), pointer_);
  active_ = true;  // removed later even when REAPER refused it: "-name" of an unknown pointer is harmless
}

Registration::~Registration() { release(); }

Registration::Registration(Registration&& other) noexcept
    : name_(std::move(other.name_)),
      pointer_(other.pointer_),
      result_(other.result_),
      active_(std::exchange(other.active_, false)) {}

Registration& Registration::operator=(Registration&& other) noexcept {
  if (this != &other) {
    release();
    name_ = std::move(other.name_);
    pointer_ = other.pointer_;
    result_ = other.result_;
    active_ = std::exchange(other.active_, false);
  }
  return *this;
}

void Registration::release() noexcept {
  if (!active_) return;
  active_ = false;
  const api::HostRegistration* host = api::registration();
  if (host == nullptr || host->Register == nullptr) return;
  const std::string removal = "-" + name_;
  host->Register(removal.c_str(), pointer_);
}

}  // namespace tavrel::core

#pragma once

// An owned reference to a GVariant: floating values are sunk on adoption,
// so a handler can return g_variant_new(...) straight away.

#include <glib.h>

#include <utility>

namespace brevanto::enginebus {

class BusVariant {
 public:
  BusVariant() = default;
  // Takes a new or floating reference.
  explicit BusVariant(GVariant* value) : value_(value != nullptr ? g_variant_ref_sink(value) : nullptr) {}
  BusVariant(const BusVariant& other) : value_(other.value_ != nullptr ? g_variant_ref(other.value_) : nullptr) {}
  BusVariant(BusVariant&& other) noexcept : value_(std::exchange(other.value_, nullptr)) {}
  BusVariant& operator=(BusVariant other) noexcept {
    std::swap(value_, other.value_);
    return *this;
  }
  ~BusVariant() {
    if (value_ != nullptr) g_variant_unref(value_);
  }

  GVariant* get() const noexcept { return value_; }
  explicit operator bool() const noexcept { return value_ != nullptr; }
  // Gives up the reference (for GDBus calls that take ownership).
  GVariant* release() noexcept { return std::exchange(value_, nullptr); }

 private:
  GVariant* value_ = nullptr;
};

}  // namespace brevanto::enginebus

#pragma once

// A stored value that tells its observers when it changes. Writing a value
// equal to the current one stores nothing new and tells no one, unless the
// value's type cannot be compared (then every write is a change). Main
// thread only, like the readers it serves.

#include <concepts>
#include <functional>
#include <utility>
#include <vector>

namespace brevanto {

template <class T>
class Observable {
 public:
  using Observer = std::function<void(const T&)>;

  explicit Observable(T initial = T{}) : value_(std::move(initial)) {}

  const T& get() const noexcept { return value_; }
  // True when observers were told.
  bool set(T value) {
    if constexpr (std::equality_comparable<T>) {
      if (value_ == value) return false;
    }
    value_ = std::move(value);
    for (const Observer& observer : observers_) observer(value_);
    return true;
  }
  void observe(Observer observer) { observers_.push_back(std::move(observer)); }

 private:
  T value_;
  std::vector<Observer> observers_;
};

}  // namespace brevanto

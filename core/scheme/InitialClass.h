#pragma once

// The group of initials that share one table of finals in a double-pinyin
// scheme.

#include <compare>
#include <cstddef>
#include <functional>
#include <string>
#include <utility>

namespace brevanto {

struct InitialClass {
  std::string rawValue;

  InitialClass() = default;
  explicit InitialClass(std::string raw) : rawValue(std::move(raw)) {}

  // The five classes of the Xiaohe layout. Functions rather than static
  // objects so that they are usable during static initialisation.
  static const InitialClass& bpmf();
  static const InitialClass& dt();
  static const InitialClass& nl();
  static const InitialClass& jqx();
  static const InitialClass& gkhzh();

  friend bool operator==(const InitialClass&, const InitialClass&) = default;
  friend std::strong_ordering operator<=>(const InitialClass& a, const InitialClass& b) {
    return a.rawValue <=> b.rawValue;
  }
};

inline const InitialClass& InitialClass::bpmf() {
  static const InitialClass value("bpmf");
  return value;
}
inline const InitialClass& InitialClass::dt() {
  static const InitialClass value("dt");
  return value;
}
inline const InitialClass& InitialClass::nl() {
  static const InitialClass value("nl");
  return value;
}
inline const InitialClass& InitialClass::jqx() {
  static const InitialClass value("jqx");
  return value;
}
inline const InitialClass& InitialClass::gkhzh() {
  static const InitialClass value("gkhzh");
  return value;
}

}  // namespace brevanto

template <>
struct std::hash<brevanto::InitialClass> {
  std::size_t operator()(const brevanto::InitialClass& c) const noexcept {
    return std::hash<std::string>{}(c.rawValue);
  }
};

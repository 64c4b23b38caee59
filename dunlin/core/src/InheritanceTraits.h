// Compile-time test whether one type derives from another (the bit-field records use it
// to tell a nested record from a plain value field).
#pragma once

#include <type_traits>

namespace XP {

template <typename Base, typename Derived>
struct InheritanceTraits_t {
  static constexpr bool IS_DERIVED = std::is_base_of<Base, Derived>::value;
};

}  // namespace XP

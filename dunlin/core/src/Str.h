// Text conversion of setting values: the server framework stores every variable as text,
// and control objects move values between that text and their numeric form with these.
//
// ToNum accepts only the canonical decimal text of a value (or true/false in any case).
// It writes the target before it checks the text: after a refusal the target holds what
// stream extraction read ("042" gives 42 and false), and callers rely on that.
// Reentrant and stateless; safe from any thread. XP::Str::RemoveTrailingWhitespace lives
// with the console printer (MyPrintf.h), included here so the whole of XP::Str is at hand.
#pragma once

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <sstream>
#include <string>
#include <type_traits>

#include "MyPrintf.h"

namespace XP {

namespace INTERNAL {

// Values as the stream prints them: small integers, bool and enumerations as a signed
// int (so an unsigned char gives its number, never a character).
template <typename T, typename Enable = void>
struct Printable {
  static const T& Get(const T& value) { return value; }
};

template <typename T>
struct Printable<T, typename std::enable_if<std::is_enum<T>::value ||
                                            (std::is_integral<T>::value && sizeof(T) < sizeof(int)) ||
                                            std::is_same<T, bool>::value>::type> {
  static int Get(const T& value) { return static_cast<int>(value); }
};

template <typename V>
struct Printable<std::atomic<V>, void> {
  static V Get(const std::atomic<V>& value) { return value.load(); }
};

// The type a text is read as: int for every enumeration, the type itself for the
// integer types (unsigned int reads as unsigned int).
template <typename T, typename Enable = void>
struct ReadType {
  typedef T Type;
};

template <typename T>
struct ReadType<T, typename std::enable_if<std::is_enum<T>::value || std::is_same<T, bool>::value>::type> {
  typedef int Type;
};

// Reads one U from the start of source by stream extraction (leading blanks skipped,
// stops at the first character that is not part of the number). Nothing readable stores
// 0; an out-of-range number is held at the nearest limit; an empty or blank text leaves
// initial as it was.
template <typename T, typename U>
T ParseType(U initial, const std::string& source) {
  U local = initial;
  std::istringstream in(source);
  in >> local;
  return static_cast<T>(local);
}

// "true" sets 1, "false" sets 0 (any letter case); anything else leaves target alone.
template <typename T>
bool ParseBoolean(T& target, const std::string& source) {
  std::string lower(source);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower == "true") {
    target = static_cast<T>(1);
    return true;
  }
  if (lower == "false") {
    target = static_cast<T>(0);
    return true;
  }
  return false;
}

}  // namespace INTERNAL

namespace Str {

template <typename T>
std::string ToStr(const T& value, int precision) {
  std::ostringstream out;
  out.precision(precision);
  out.setf(std::ios::fixed, std::ios::floatfield);
  out << INTERNAL::Printable<T>::Get(value);
  return out.str();
}

template <typename T>
bool ToNum(T& target, const std::string& source) {
  typedef typename INTERNAL::ReadType<T>::Type U;
  target = INTERNAL::ParseType<T, U>(static_cast<U>(target), source);
  if (ToStr(target, 6) == source) return true;
  return INTERNAL::ParseBoolean(target, source);
}

// printf-style formatting into a text of exactly the formatted length; a null format or
// an encoding error gives the empty text.
inline std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

inline std::string Format(const char* format, ...) {
  if (format == nullptr) return std::string();
  va_list args;
  va_start(args, format);
  va_list measure;
  va_copy(measure, args);
  const int n = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (n < 0) {
    va_end(args);
    return std::string();
  }
  std::string text(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(&text[0], text.size(), format, args);
  va_end(args);
  text.resize(static_cast<size_t>(n));
  return text;
}

}  // namespace Str
}  // namespace XP

// LoginThrottle: failed logins slow down further tries, per client address and per user
// name, before any password hash is computed (a hash costs tens of milliseconds of the one
// request thread).
//
// A key (an address, a name) may fail kFreeFailures times at once; after that each try
// waits until a delay after its last failure has passed (1 s, doubling to kMaxDelay), and
// from kLockFailures on the key is locked for kLockSeconds. A try inside a wait or a lock
// is refused without being checked; a refused try adds no failure, so the lock ends on
// time. A success clears its name (never its address: an account of one's own must not
// reset the guessing of others). A key quiet for kForgetSeconds after its wait is
// forgotten; at most kMaxKeys keys are kept (the oldest go first).
//
// Process-wide (uigate serves one request after another on one thread): not thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

namespace Talon {

class LoginThrottle {
 public:
  static constexpr unsigned kFreeFailures = 5;
  static constexpr unsigned kLockFailures = 10;
  static constexpr double kMaxDelay = 60;
  static constexpr double kLockSeconds = 300;
  static constexpr double kForgetSeconds = 900;
  static constexpr size_t kMaxKeys = 20000;

  static LoginThrottle& Instance();

  // Whether a try of user from address may be checked now; when not, wait holds the
  // seconds left and report whether this is the first refusal since the key's last failure
  // (worth a log line; the rest of a flood is not). An empty address (not from the
  // network) is not limited by address.
  bool MayTry(const std::string& address, const std::string& user, double* wait = nullptr, bool* report = nullptr);
  void Failed(const std::string& address, const std::string& user);
  void Succeeded(const std::string& user);

  // Test seams: forgets everything; the clock in seconds (nullptr: the monotonic clock).
  void Reset() { m_keys.clear(); }
  using Clock_t = double (*)();
  static void SetClock(Clock_t clock);

 private:
  struct Key_t {
    unsigned failures = 0;
    double last = 0;   // time of the last failure
    double until = 0;  // no try before this time
    bool reported = false;  // a refusal since the last failure was reported
  };
  static double Now();
  void Fail(const std::string& key, double now);
  void Prune(double now);

  std::unordered_map<std::string, Key_t> m_keys;  // "a" + address, "u" + name
};

}  // namespace Talon

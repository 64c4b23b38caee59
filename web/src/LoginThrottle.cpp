// The login throttle (see LoginThrottle.h).
#include "LoginThrottle.h"

#include <time.h>

#include <algorithm>
#include <vector>

namespace Talon {

namespace {

LoginThrottle::Clock_t s_clock = nullptr;

}  // namespace

LoginThrottle& LoginThrottle::Instance() {
  static LoginThrottle s_throttle;
  return s_throttle;
}

void LoginThrottle::SetClock(Clock_t clock) { s_clock = clock; }

double LoginThrottle::Now() {
  // The monotonic clock does not jump when the system time is set, so waits neither end early nor
  // stretch.
  if (s_clock) return s_clock();
  timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

bool LoginThrottle::MayTry(const std::string& address, const std::string& user, double* wait, bool* report) {
  const double now = Now();
  double left = 0;
  bool first = false;
  // The prefixes keep an address and a user name of the same text apart. Both keys are looked at,
  // and the longer wait decides.
  for (const std::string& key : {address.empty() ? std::string() : "a" + address, "u" + user}) {
    if (key.empty()) continue;
    auto it = m_keys.find(key);
    if (it == m_keys.end() || it->second.until <= now) continue;
    left = std::max(left, it->second.until - now);
    first = first || !it->second.reported;
    it->second.reported = true;
  }
  if (wait) *wait = left;
  if (report) *report = first;
  return left <= 0;
}

// Failures 1 to 4 set no wait; the 5th gives 1 s, the 6th 2 s, the 9th 16 s, and the 10th locks
// for 300 s. The count outlasts the lock, so one more failure after it locks again at once.
void LoginThrottle::Fail(const std::string& key, double now) {
  Key_t& k = m_keys[key];
  ++k.failures;
  k.last = now;
  k.reported = false;
  if (k.failures >= kLockFailures) {
    k.until = now + kLockSeconds;
  } else if (k.failures >= kFreeFailures) {
    k.until = now + std::min(kMaxDelay, static_cast<double>(1u << (k.failures - kFreeFailures)));
  }
}

void LoginThrottle::Failed(const std::string& address, const std::string& user) {
  const double now = Now();
  // Pruned before the new keys go in, so this failure's own entries are not among those dropped.
  if (m_keys.size() >= kMaxKeys) Prune(now);
  if (!address.empty()) Fail("a" + address, now);
  Fail("u" + user, now);
}

void LoginThrottle::Succeeded(const std::string& user) { m_keys.erase("u" + user); }

void LoginThrottle::Prune(double now) {
  for (auto it = m_keys.begin(); it != m_keys.end();) {
    // Counts from the later of last failure and end of wait: a key locked at 100 s until 400 s may
    // go after 1300 s.
    if (it->second.until <= now && now - std::max(it->second.last, it->second.until) > kForgetSeconds)
      it = m_keys.erase(it);
    else
      ++it;
  }
  if (m_keys.size() < kMaxKeys) return;
  // Still full: the keys that failed longest ago go, down to three quarters.
  std::vector<std::pair<double, std::string>> byAge;
  for (const auto& k : m_keys) byAge.emplace_back(k.second.last, k.first);
  std::sort(byAge.begin(), byAge.end());
  // With 20,000 keys left, the 5,000 with the oldest failures go and 15,000 stay, so the sort is
  // not repeated on the next failure.
  for (size_t i = 0; i < byAge.size() - kMaxKeys * 3 / 4; ++i) m_keys.erase(byAge[i].second);
}

}  // namespace Talon

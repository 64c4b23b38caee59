// The recording double of libit6663 (see it6663/testing/It6663Double.h).
#include "it6663/testing/It6663Double.h"

#include <cstring>
#include <mutex>

namespace It6663Double {
namespace {

// One lock guards both the recorded calls and the status, since the code under test may call from
// other threads than the test.
struct State {
  std::mutex lock;
  std::vector<Call> calls;
  It6663Status_t status;
  State() { std::memset(&status, 0, sizeof status); }
};

// Built on first use, so it is ready even for a call made during static initialisation.
State& TheState() {
  static State state;
  return state;
}

// Takes the lock itself; the mutex is not recursive, so no caller may hold it.
void Record(const char* name, std::vector<int> args, const std::string& text = std::string()) {
  State& s = TheState();
  std::lock_guard<std::mutex> guard(s.lock);
  s.calls.push_back({name, std::move(args), text});
}

}  // namespace

void Reset() {
  State& s = TheState();
  std::lock_guard<std::mutex> guard(s.lock);
  s.calls.clear();
  std::memset(&s.status, 0, sizeof s.status);
}

// Keeps the status set by the test, unlike Reset.
void ClearCalls() {
  State& s = TheState();
  std::lock_guard<std::mutex> guard(s.lock);
  s.calls.clear();
}

// The copy is made while the lock is held, so the caller can walk it while further calls are
// recorded.
std::vector<Call> Calls() {
  State& s = TheState();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.calls;
}

std::vector<std::string> Names() {
  std::vector<std::string> names;
  for (const Call& c : Calls()) names.push_back(c.name);
  return names;
}

void SetStatus(const It6663Status_t& status) {
  State& s = TheState();
  std::lock_guard<std::mutex> guard(s.lock);
  s.status = status;
}

}  // namespace It6663Double

extern "C" {

// A null device is recorded as empty text.
int it6663I2cInterfaceInit(char* device) {
  It6663Double::Record("it6663I2cInterfaceInit", {}, device ? device : "");
  return 0;
}

int it6663_InitParameter(uint8_t hpd, uint8_t edidMode) {
  It6663Double::Record("it6663_InitParameter", {hpd, edidMode});
  return 0;
}

int it6663_Init(void) {
  It6663Double::Record("it6663_Init", {});
  return 0;
}

int IT6663_SetRxHpd(uint8_t hpd) {
  It6663Double::Record("IT6663_SetRxHpd", {hpd});
  return 0;
}

int IT6663_ChangeEdidMode(uint8_t edidMode) {
  It6663Double::Record("IT6663_ChangeEdidMode", {edidMode});
  return 0;
}

// Record has released the lock before it is taken again here; the other order would deadlock. A
// call with a null status is still recorded.
int IT6663_CheckChange(It6663Status_t* status) {
  It6663Double::Record("IT6663_CheckChange", {});
  It6663Double::State& s = It6663Double::TheState();
  std::lock_guard<std::mutex> guard(s.lock);
  if (status) *status = s.status;
  return 0;
}

}  // extern "C"

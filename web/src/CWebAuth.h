// CWebAuth: checks a user's credentials, locally against the salted hashes of the
// framework's "Users" group or, as a TACACS+ login, through Linux-PAM (service "test" in
// the unit's PAM directory), and sets a user's own password.
//
// Bounds before any check: a user name over 64 bytes, holding control bytes or naming an
// internal user, or a password over 1,024 bytes, fails like a wrong password (code 2).
// Passwords are compared in constant time; an empty stored or computed hash never
// matches; an unknown user costs one hash like a known one. The clear password never
// leaves this process: the framework is told only the TACACS+ user's name.
//
// Built where needed (per request); no state. Threads: one request, one thread.
#pragma once

#include <security/pam_appl.h>

#include <string>

#include "talon/CRet.h"
#include "talon/CTalonClient.h"

namespace Talon {

class CWebAuth {
 public:
  static constexpr size_t kMaxUserBytes = 64;
  static constexpr size_t kMaxPasswordBytes = 1024;
  // The PAM service and its directory (a system path, resolved under the path root).
  static constexpr const char* kPamService = "test";
  static constexpr const char* kPamDir = "/etc/pam.d";

  CWebAuth() = default;
  virtual ~CWebAuth() = default;

  CRet AuthenticateUser(const std::string& user, const std::string& password, CTalonClient& client);
  CRet AuthenticateTacacsUser(const std::string& user, const std::string& password, CTalonClient& client);
  // Sets user's own password: hash and salt on the user's "Users" row, as that user.
  CRet SetPassword(const std::string& user, const std::string& password, CTalonClient& client);

  // Whether a login may even be tried with these (the bounds above).
  static bool IsAcceptable(const std::string& user, const std::string& password);

  // Test seam: sees the label and value of each framework op the TACACS+ login sends.
  using OpObserver_t = void (*)(const std::string& label, const std::string& value);
  static void SetOpObserver(OpObserver_t observer);
};

// The PAM conversation: answers each prompt of the TACACS+ module. appdata_ptr points to
// the login's PamCredentials_t. Echo-off prompts get a copy of the password, echo-on
// prompts the user name, informational and error messages no text; any other style or a
// message count out of range gives PAM_CONV_ERR, a failed allocation PAM_BUF_ERR (nothing
// left allocated).
struct PamCredentials_t {
  const std::string* user;
  const std::string* password;
};
int SetConversation(int num_msg, const struct pam_message** msg, struct pam_response** resp, void* appdata_ptr);

namespace Testing {
// Allocation of the conversation's responses (calloc; a test may make it fail).
extern void* (*g_ConvCalloc)(size_t count, size_t size);
// The password hash of the local check (Crypto::HashSha256; a test may make it fail).
extern std::string (*g_HashPassword)(const std::string& text, const std::string& salt);
}  // namespace Testing

}  // namespace Talon

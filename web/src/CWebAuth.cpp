// Credential checks and password changes (see CWebAuth.h).
#include "CWebAuth.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstring>

#include "Actions.h"
#include "CThread.h"
#include "UigateLog.h"
#include "sysenv/SysPath.h"
#include "talon/COid.h"
#include "talon/CTxn.h"
#include "talon/Crypto.h"
#include "talon/InternalUsers.h"

namespace Talon {

namespace Testing {
// A replacement must return zeroed memory that free() accepts, or null: FreeResponses relies on
// reply slots not yet filled being null.
void* (*g_ConvCalloc)(size_t count, size_t size) = ::calloc;
std::string (*g_HashPassword)(const std::string& text, const std::string& salt) = Crypto::HashSha256;
}  // namespace Testing

namespace {

const char* const kSelf = "talon.uigate";
// Reads made while the framework takes in a new TACACS+ user, and the pause after each failed one.
const int kTacacsReadTries = 5;
const unsigned kTacacsReadPauseMs = 600;

CWebAuth::OpObserver_t s_opObserver = nullptr;

// One answer, code 2, for refused names, unknown users and wrong passwords alike, so the reply
// does not tell which it was.
CRet BadCredentials() { return CRet("Failed to authenticate user.", false, 2); }

// The observer is called before the op is sent, so it sees the op whatever the framework answers.
CRet SendAuthOp(CTalonClient& client, const std::string& label, const std::string& value) {
  if (s_opObserver) s_opObserver(label, value);
  return client.SendOp(kSelf, label, COid(".1"), value);
}

// The copy must come from the malloc family because the receiver of a PAM reply releases it with
// free(). The extra byte holds the terminator: "abc" takes 4 bytes. Null means the allocation
// failed.
char* CopyText(const std::string& text) {
  char* copy = static_cast<char*>(Testing::g_ConvCalloc(text.size() + 1, 1));
  if (copy) std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

// Takes the full array length even when only some slots were filled, since null texts are skipped.
// Each text is wiped before it is freed, as it may be the password.
void FreeResponses(pam_response* r, int n) {
  for (int i = 0; i < n; ++i) {
    if (r[i].resp) {
      ::explicit_bzero(r[i].resp, std::strlen(r[i].resp));
      ::free(r[i].resp);
    }
  }
  ::free(r);
}

}  // namespace

void CWebAuth::SetOpObserver(OpObserver_t observer) { s_opObserver = observer; }

// Sizes are in bytes, not characters: a name of 64 bytes passes, one of 65 does not. An empty
// password passes here and is left to the real check.
bool CWebAuth::IsAcceptable(const std::string& user, const std::string& password) {
  if (user.empty() || user.size() > kMaxUserBytes || password.size() > kMaxPasswordBytes) return false;
  // The loop variable must be unsigned: as a signed char, a UTF-8 byte such as 0xC3 would be -61,
  // fall below 0x20 and get the name refused.
  for (unsigned char c : user)
    if (c < 0x20 || c == 0x7F) return false;
  return !IsInternalUser(user);
}

CRet CWebAuth::AuthenticateUser(const std::string& user, const std::string& password, CTalonClient& client) {
  if (!IsAcceptable(user, password)) return BadCredentials();
  // Read as kSelf, because the user has not proved who they are yet.
  CRet users = client.ReadGroups(kSelf, ListOf("Users.%"), COid(".0"), 0);
  if (!users.Success()) return CRet("Could not access user password data.", false, 0);
  // SetPassword builds the row's id in the same way; the two must stay alike or a changed password
  // would not be found here.
  const CParam& row = users.Val()["Users"][COid::Format("v", user).OidStr()];
  const std::string salt = row["usersPasswordSalt"].ToString();
  const std::string stored = row["usersPasswordHash"].ToString();
  // Computed for an unknown user too, so the answer takes as long as for a known one.
  const std::string computed = Testing::g_HashPassword(password, salt);
  // The empty checks come first because an unknown user's missing hash and a failed computation
  // would both be empty and could compare as equal.
  if (stored.empty() || computed.empty() || !Crypto::ConstantTimeEquals(computed, stored)) return BadCredentials();
  CRet ok;
  ok.Succeed("", CParam(user), 0);
  return ok;
}

// Code 2 comes only from the bounds check. Every later failure, a password rejected by the PAM
// module included, returns code 0. Once pam_start_confdir has succeeded, each way out must call
// pam_end.
CRet CWebAuth::AuthenticateTacacsUser(const std::string& user, const std::string& password, CTalonClient& client) {
  if (!IsAcceptable(user, password)) return BadCredentials();
  // Holds only pointers to the caller's strings, which SetConversation reads during
  // pam_authenticate, so this must stay in scope until then.
  PamCredentials_t credentials{&user, &password};
  const pam_conv conversation{SetConversation, &credentials};
  pam_handle_t* pamh = nullptr;
  const std::string dir = SysEnv::Path(kPamDir);
  // Without the service's file (or "other") libpam's start fails and leaks its handle's
  // allocations: answered here instead, with the same result.
  if (::access((dir + "/" + kPamService).c_str(), F_OK) != 0 && ::access((dir + "/other").c_str(), F_OK) != 0)
    return CRet("TACACS+ module init failed.", false, 0);
  int status = ::pam_start_confdir(kPamService, user.c_str(), &conversation, dir.c_str(), &pamh);
  if (status != PAM_SUCCESS) {
    // A failed start may or may not have left a handle, so it is ended only if there is one.
    if (pamh) ::pam_end(pamh, status);
    return CRet("TACACS+ module init failed.", false, 0);
  }
  status = ::pam_authenticate(pamh, 0);
  if (status != PAM_SUCCESS) {
    ::pam_end(pamh, status);
    return CRet("Logging to TACACS+ server failed.", false, 0);
  }
  // For "admin" the framework is not told and no reads are made. For others, a first read shows
  // that the framework answers before the op is sent.
  if (user != "admin") {
    if (!client.ReadGroups(kSelf, CParam(), COid(".0"), 0).Success()) {
      ::pam_end(pamh, status);
      return CRet("Could not access user password data.", false, 0);
    }
    // The framework needs only the name; the password stays here.
    SendAuthOp(client, "tacacsAuthenticateUser", user + ":");
    // Stops at the first read that succeeds. Five failures cost 5 x 600 ms = 3 s of pauses, and
    // the login then goes on all the same.
    for (int i = 0; i < kTacacsReadTries; ++i) {
      if (client.ReadGroups(kSelf, CParam(), COid(".0"), 0).Success()) break;
      XP::CThread::Sleep(kTacacsReadPauseMs);
    }
  }
  if (::pam_end(pamh, status) != PAM_SUCCESS) return CRet("Failed to end the connection to the server.", false, 0);
  CRet ok;
  ok.Succeed("", CParam(user), 0);
  return ok;
}

CRet CWebAuth::SetPassword(const std::string& user, const std::string& password, CTalonClient& client) {
  const std::string salt = Crypto::GenerateSalt();
  const std::string hash = Crypto::HashSha256(password, salt);
  const COid row = COid::Format("v", user);
  // Hash and salt travel in one transaction because they belong together: AuthenticateUser cannot
  // match a new hash with an old salt.
  CTxn txn;
  txn.AddOp(COp("usersPasswordHash", row, CParam(hash)));
  txn.AddOp(COp("usersPasswordSalt", row, CParam(salt)));
  return client.SendTxn(user, txn);
}

int SetConversation(int num_msg, const struct pam_message** msg, struct pam_response** resp, void* appdata_ptr) {
  if (!resp) return PAM_CONV_ERR;
  *resp = nullptr;
  // The count is checked before it sizes the allocation; *resp is already null, so a failing
  // return hands the caller nothing to free.
  if (num_msg <= 0 || num_msg > PAM_MAX_NUM_MSG || !msg || !appdata_ptr) return PAM_CONV_ERR;
  const auto* credentials = static_cast<const PamCredentials_t*>(appdata_ptr);
  // One reply per message, in the same order. On success the array and its texts belong to the
  // caller, which frees them.
  auto* replies = static_cast<pam_response*>(Testing::g_ConvCalloc(static_cast<size_t>(num_msg), sizeof(pam_response)));
  if (!replies) return PAM_BUF_ERR;
  for (int i = 0; i < num_msg; ++i) {
    const pam_message* m = msg[i];
    if (!m) {
      FreeResponses(replies, num_msg);
      return PAM_CONV_ERR;
    }
    switch (m->msg_style) {
      case PAM_PROMPT_ECHO_OFF:
      case PAM_PROMPT_ECHO_ON:
        replies[i].resp = CopyText(m->msg_style == PAM_PROMPT_ECHO_OFF ? *credentials->password : *credentials->user);
        if (!replies[i].resp) {
          FreeResponses(replies, num_msg);
          return PAM_BUF_ERR;
        }
        break;
      // The slot stays as calloc left it, with a null text, but still counts as this message's
      // reply.
      case PAM_TEXT_INFO:
      case PAM_ERROR_MSG:
        break;
      default:
        FreeResponses(replies, num_msg);
        return PAM_CONV_ERR;
    }
  }
  *resp = replies;
  return PAM_SUCCESS;
}

}  // namespace Talon

// PAM module of the web API tests. Arguments:
//   record=<file>      where to append what it saw (never a password)
//   prompts=off,on,... the message styles of its one conversation call: off (echo-off
//                      prompt), on (echo-on prompt), info, error, binary (a style uigate
//                      does not answer)
//   expect=<password>  the echo-off answer that authenticates
// It records, per message, "<style>:<kind of answer>" (password, user, other, none,
// text), then "result:<code>"; its pam_set_data clean-up records "end" when pam_end runs.
#include <security/pam_appl.h>
#include <security/pam_modules.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

void Record(const std::string& file, const std::string& line) {
  if (FILE* f = std::fopen(file.c_str(), "a")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

void OnEnd(pam_handle_t*, void* data, int) {
  char* file = static_cast<char*>(data);
  Record(file, "end");
  std::free(file);
}

}  // namespace

extern "C" int pam_sm_authenticate(pam_handle_t* pamh, int, int argc, const char** argv) {
  std::string record, expect, prompts = "off";
  for (int i = 0; i < argc; ++i) {
    std::string a = argv[i];
    if (a.rfind("record=", 0) == 0) record = a.substr(7);
    if (a.rfind("expect=", 0) == 0) expect = a.substr(7);
    if (a.rfind("prompts=", 0) == 0) prompts = a.substr(8);
  }
  pam_set_data(pamh, "uigate_test_end", strdup(record.c_str()), OnEnd);
  const char* user = nullptr;
  pam_get_item(pamh, PAM_USER, reinterpret_cast<const void**>(&user));
  const pam_conv* conv = nullptr;
  if (pam_get_item(pamh, PAM_CONV, reinterpret_cast<const void**>(&conv)) != PAM_SUCCESS || !conv) return PAM_CONV_ERR;

  std::vector<std::string> styles;
  for (size_t start = 0; start <= prompts.size();) {
    size_t comma = prompts.find(',', start);
    styles.push_back(prompts.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    start = comma == std::string::npos ? prompts.size() + 1 : comma + 1;
  }
  std::vector<pam_message> msgs(styles.size());
  std::vector<const pam_message*> ptrs;
  for (size_t i = 0; i < styles.size(); ++i) {
    const std::string& s = styles[i];
    msgs[i].msg_style = s == "off" ? PAM_PROMPT_ECHO_OFF : s == "on" ? PAM_PROMPT_ECHO_ON : s == "info" ? PAM_TEXT_INFO
                        : s == "error" ? PAM_ERROR_MSG : 7 /* binary prompt */;
    msgs[i].msg = "Prompt: ";
    ptrs.push_back(&msgs[i]);
  }
  pam_response* resp = nullptr;
  int rc = conv->conv(static_cast<int>(ptrs.size()), ptrs.data(), &resp, conv->appdata_ptr);
  if (rc != PAM_SUCCESS) {
    Record(record, "result:conv-error " + std::to_string(rc));
    return PAM_CONV_ERR;
  }
  bool passwordOk = false;
  for (size_t i = 0; i < styles.size(); ++i) {
    const char* answer = resp ? resp[i].resp : nullptr;
    std::string kind = !answer ? "none" : "text";
    if (answer && styles[i] == "off") kind = expect == answer ? "password" : "other";
    if (answer && styles[i] == "on") kind = user && std::strcmp(user, answer) == 0 ? "user" : "other";
    if (styles[i] == "off" && answer && expect == answer) passwordOk = true;
    Record(record, styles[i] + ":" + kind);
    if (answer) std::free(resp[i].resp);
  }
  std::free(resp);
  Record(record, std::string("result:") + (passwordOk ? "success" : "fail"));
  return passwordOk ? PAM_SUCCESS : PAM_AUTH_ERR;
}

extern "C" int pam_sm_setcred(pam_handle_t*, int, int, const char**) { return PAM_SUCCESS; }

// One easy handle per request: headers, the JSON body, a growing reply buffer; redirections
// limited in number and protocol, since the answering server decides where they lead.
#include "CurlHttpClient.h"

#include <curl/curl.h>
#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "MyPrintf.h"
#include "talon/CParam.h"

namespace {

// Posts a parameter object as JSON and hands back the reply text. PostJson prepares a handle and
// starts the transfer; libcurl then calls WriteMemoryCallback for each piece of the body, which
// grows the Reply_t passed through CURLOPT_WRITEDATA. PostJson releases handle, header list and
// buffer on its single way out after the transfer.
struct Reply_t {
  char* memory = nullptr;
  size_t size = 0;
};

}  // namespace

// libcurl counts these calls, so each object's initialisation is balanced by the cleanup in its
// destructor.
CurlHttpClient::CurlHttpClient() { curl_global_init(CURL_GLOBAL_ALL); }

CurlHttpClient::~CurlHttpClient() { curl_global_cleanup(); }

size_t CurlHttpClient::WriteMemoryCallback(void* contents, size_t size, size_t nmemb, void* userp) {
  Reply_t* reply = static_cast<Reply_t*>(userp);
  // Keeps the product from wrapping. Returning fewer bytes than were offered makes libcurl abort
  // the transfer.
  if (size != 0 && nmemb > SIZE_MAX / size) return 0;
  const size_t n = size * nmemb;
  // Past the cap the transfer ends; libcurl reports it as a write failure.
  if (n > kMaxReplyBytes || reply->size > kMaxReplyBytes - n) return 0;
  // The extra byte is for the closing zero. The result goes to a separate pointer because a failed
  // realloc leaves the old block valid, and PostJson still has to free it.
  char* grown = static_cast<char*>(std::realloc(reply->memory, reply->size + n + 1));
  if (grown == nullptr) {
    XP::MyPrintf("not enough memory (realloc returned NULL)");
    return 0;
  }
  reply->memory = grown;
  std::memcpy(reply->memory + reply->size, contents, n);
  reply->size += n;
  reply->memory[reply->size] = 0;
  return n;
}

std::string CurlHttpClient::PostJson(const std::string& url, const Talon::CParam& body, bool /*flag*/,
                                     uint32_t connectTimeoutS, uint32_t timeoutS) {
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return std::string();

  const bool secure = url.size() >= 8 && strncasecmp(url.c_str(), "https://", 8) == 0;
  const char* protocols = secure ? "https" : "http,https";
  const std::string json = body.Serialize(false);
  struct curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, "Accept: application/json");
  headers = curl_slist_append(headers, "Content-Type: application/json");
  Reply_t reply;

  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirections);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);  // time-outs without signals: callers have threads
  // A value of 0 selects libcurl's built-in connect limit.
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(connectTimeoutS));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(timeoutS != 0 ? timeoutS : kDefaultTimeoutS));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  // libcurl keeps only the pointer, so json must live until the transfer is over.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, json.c_str());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(json.size()));
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "libcurl/7.80.0");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &CurlHttpClient::WriteMemoryCallback);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);

  std::string result;
  const CURLcode res = curl_easy_perform(curl);
  if (res != CURLE_OK)
    XP::MyPrintf("curl_easy_perform() failed: %s", curl_easy_strerror(res));
  else if (reply.memory != nullptr)
    result = reply.memory;  // up to the first zero byte

  curl_easy_cleanup(curl);
  curl_slist_free_all(headers);
  std::free(reply.memory);
  return result;
}

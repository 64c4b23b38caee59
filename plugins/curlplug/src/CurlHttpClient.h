// JSON over HTTP(S) POST with libcurl ("curl" plug-in, Talon::HttpClient). Each request has
// its own handle and reply buffer, so PostJson may run on several threads at once; objects
// are made and deleted while no other thread uses libcurl (its global state).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "talon/HttpClient.h"

class CurlHttpClient : public Talon::HttpClient {
 public:
  // Largest reply body taken; a longer one gives an empty result.
  static const size_t kMaxReplyBytes = 4 * 1024 * 1024;
  // Total time limit used when the caller gives none (0), so a request always ends.
  static const uint32_t kDefaultTimeoutS = 60;
  // Redirections followed, over http and https only; a request begun on https stays on it.
  static const long kMaxRedirections = 5;

  CurlHttpClient();
  ~CurlHttpClient() override;

  // The reply body up to its first zero byte, or an empty text on any failure. The HTTP
  // status is not looked at. Certificates and host names are always verified; flag changes
  // nothing.
  std::string PostJson(const std::string& url, const Talon::CParam& body, bool flag, uint32_t connectTimeoutS,
                       uint32_t timeoutS) override;

  // libcurl's body receiver: appends to the reply buffer, keeping a zero byte behind it.
  static size_t WriteMemoryCallback(void* contents, size_t size, size_t nmemb, void* userp);

 private:
  CurlHttpClient(const CurlHttpClient&) = delete;
  CurlHttpClient& operator=(const CurlHttpClient&) = delete;
};

// Plug-in interface: HTTP POST of a JSON document (implemented by a plug-in, e.g. "curl").
// Objects come from PluginFactory<HttpClient>; the caller deletes them.
#pragma once

#include <cstdint>
#include <string>

namespace Talon {

class CParam;

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Posts body as JSON to url; the reply body, or an empty text on any failure.
  // Time limits in seconds.
  virtual std::string PostJson(const std::string& url, const CParam& body, bool flag,
                               uint32_t connectTimeoutS, uint32_t timeoutS) = 0;
};

}  // namespace Talon

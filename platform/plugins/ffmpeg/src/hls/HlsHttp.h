// HTTP(S) GETs of the HLS reader over one libcurl handle (keep-alive across playlists,
// keys and segments). Only http and https, for the first URL and every redirection; at most
// kMaxRedirections hops, never from https down to http (followed here, hop by hop, so each
// is checked); certificates checked against the CA bundle under the path root; bound to one
// local address. A body past its limit ends the transfer. Abort (any thread) ends the
// transfer under way within one poll step (kPollMs) and every later one until Resume.
// Threads: Get on one thread at a time; Abort and Resume from any.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace Hls {

class HttpFetcher {
 public:
  static constexpr int kMaxRedirections = 5;
  static constexpr int kPollMs = 20;

  enum Outcome_e {
    FetchOk = 0,
    FetchRefused,    // scheme or redirection refused, no request made for it
    FetchHttpError,  // an answer other than 2xx (status() gives it)
    FetchTooBig,
    FetchAborted,
    FetchFailed  // connection, TLS or time-out
  };

  struct Result_t {
    Outcome_e outcome = FetchFailed;
    long status = 0;
    std::string finalUrl;
  };

  HttpFetcher();
  ~HttpFetcher();
  HttpFetcher(const HttpFetcher&) = delete;
  HttpFetcher& operator=(const HttpFetcher&) = delete;

  // localAddress: dotted IPv4 to bind to, empty for none. caBundle: the CA file.
  void Configure(const std::string& localAddress, const std::string& caBundle);
  // rangeLength 0: the whole resource. timeoutMs bounds the whole transfer.
  Result_t Get(const std::string& url, size_t limit, std::vector<uint8_t>& body, uint64_t rangeOffset = 0,
               uint64_t rangeLength = 0, unsigned timeoutMs = 30000);
  void Abort();
  void Resume();
  bool Aborted() const { return m_Abort.load(); }

 private:
  Result_t GetOnce(const std::string& url, size_t limit, std::vector<uint8_t>& body, uint64_t rangeOffset,
                   uint64_t rangeLength, unsigned timeoutMs, std::string& location);
  static size_t Write(char* data, size_t size, size_t count, void* self);

  void* m_Multi;
  void* m_Easy;
  std::string m_LocalAddress;
  std::string m_CaBundle;
  std::atomic<bool> m_Abort{false};
  // The body under way.
  std::vector<uint8_t>* m_Body = nullptr;
  size_t m_Limit = 0;
  bool m_TooBig = false;
};

}  // namespace Hls

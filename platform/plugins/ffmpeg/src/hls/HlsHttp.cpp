/*
 * Drives one reused easy handle through a multi handle, which keeps the transfer loop in this
 * code, where m_Abort is looked at between steps. Get walks the redirections and calls GetOnce for
 * each hop; GetOnce sets the options, pumps the transfer and sorts its end into an outcome. The
 * bytes arrive through Write, which reaches the caller's vector by m_Body, a pointer set just
 * while a transfer runs. After a failure that vector may hold part of a body, so the outcome has
 * to be looked at first.
 */
#include "hls/HlsHttp.h"

#include <curl/curl.h>

#include <mutex>

#include "hls/HlsPlaylist.h"

namespace Hls {

namespace {

// Runs curl's process-wide set-up once, however many fetchers are made and on whichever threads;
// it has to come before the first handle.
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

HttpFetcher::HttpFetcher() {
  GlobalInit();
  m_Multi = curl_multi_init();
  m_Easy = curl_easy_init();
}

HttpFetcher::~HttpFetcher() {
  // GetOnce detaches the easy handle before it returns, so it can be freed here ahead of the multi
  // handle.
  curl_easy_cleanup(static_cast<CURL*>(m_Easy));
  curl_multi_cleanup(static_cast<CURLM*>(m_Multi));
}

void HttpFetcher::Configure(const std::string& localAddress, const std::string& caBundle) {
  m_LocalAddress = localAddress;
  m_CaBundle = caBundle;
}

void HttpFetcher::Abort() {
  // The flag is set before the wake-up, so a loop roused from its poll finds it. It stays set
  // until Resume, so an Abort that falls between two hops still stops the next one.
  m_Abort.store(true);
  curl_multi_wakeup(static_cast<CURLM*>(m_Multi));
}

void HttpFetcher::Resume() { m_Abort.store(false); }

size_t HttpFetcher::Write(char* data, size_t size, size_t count, void* self) {
  HttpFetcher* f = static_cast<HttpFetcher*>(self);
  const size_t n = size * count;
  // A body of exactly m_Limit bytes passes: with a limit of 100 and 90 held, 10 more are taken and
  // 11 are refused whole.
  if (f->m_Body->size() + n > f->m_Limit) {
    f->m_TooBig = true;
    return 0;  // ends the transfer
  }
  f->m_Body->insert(f->m_Body->end(), reinterpret_cast<uint8_t*>(data), reinterpret_cast<uint8_t*>(data) + n);
  return n;
}

HttpFetcher::Result_t HttpFetcher::Get(const std::string& url, size_t limit, std::vector<uint8_t>& body,
                                       uint64_t rangeOffset, uint64_t rangeLength, unsigned timeoutMs) {
  std::string current = url;
  const bool startedSecure = SchemeOf(url) == "https";
  for (int hop = 0;; ++hop) {
    const std::string scheme = SchemeOf(current);
    Result_t result;
    result.finalUrl = current;
    if (scheme != "http" && scheme != "https") {
      result.outcome = FetchRefused;
      return result;
    }
    // Never from https down to http, at any hop.
    if (scheme == "http" && startedSecure) {
      result.outcome = FetchRefused;
      return result;
    }
    std::string location;
    result = GetOnce(current, limit, body, rangeOffset, rangeLength, timeoutMs, location);
    result.finalUrl = current;
    if (result.outcome != FetchOk || location.empty()) return result;
    // Hops count from 0, so five redirections are followed with six requests, and a sixth
    // redirection is refused.
    if (hop >= kMaxRedirections) {
      result.outcome = FetchRefused;
      return result;
    }
    const bool wasSecure = SchemeOf(current) == "https";
    current = ResolveUrl(current, location);
    // Covers a chain that began with http, which startedSecure does not: http to https and back to
    // http stops here, with the refused target as finalUrl.
    if (wasSecure && SchemeOf(current) == "http") {
      result.outcome = FetchRefused;
      result.finalUrl = current;
      return result;
    }
  }
}

HttpFetcher::Result_t HttpFetcher::GetOnce(const std::string& url, size_t limit, std::vector<uint8_t>& body,
                                           uint64_t rangeOffset, uint64_t rangeLength, unsigned timeoutMs,
                                           std::string& location) {
  Result_t result;
  body.clear();
  if (m_Abort.load()) {
    result.outcome = FetchAborted;
    return result;
  }
  CURL* easy = static_cast<CURL*>(m_Easy);
  CURLM* multi = static_cast<CURLM*>(m_Multi);
  // Clears the options of the last transfer but keeps live connections, so each option must be set
  // again below.
  curl_easy_reset(easy);
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, 5000L);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(timeoutMs));
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!m_CaBundle.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, m_CaBundle.c_str());
  // The "host!" prefix makes curl read the text as an address, not as an interface name.
  const std::string bind = "host!" + m_LocalAddress;
  if (!m_LocalAddress.empty()) curl_easy_setopt(easy, CURLOPT_INTERFACE, bind.c_str());
  std::string range;
  if (rangeLength > 0) {
    // Both ends of an HTTP range are inclusive: offset 1000 with length 500 asks for "1000-1499".
    range = std::to_string(rangeOffset) + "-" + std::to_string(rangeOffset + rangeLength - 1);
    curl_easy_setopt(easy, CURLOPT_RANGE, range.c_str());
  }
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &HttpFetcher::Write);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
  m_Body = &body;
  m_Limit = limit;
  m_TooBig = false;

  curl_multi_add_handle(multi, easy);
  CURLcode code = CURLE_OK;
  bool done = false;
  bool aborted = false;
  while (!done) {
    if (m_Abort.load()) {
      aborted = true;
      break;
    }
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      code = CURLE_FAILED_INIT;
      break;
    }
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg == CURLMSG_DONE) {
        code = msg->data.result;
        done = true;
      }
    }
    if (done || running == 0) break;
    curl_multi_poll(multi, nullptr, 0, kPollMs, nullptr);
  }
  // Done on the aborted way out too: it ends a transfer still under way and leaves the handle free
  // to be added again by the next call.
  curl_multi_remove_handle(multi, easy);
  m_Body = nullptr;
  if (aborted) {
    result.outcome = FetchAborted;
    return result;
  }
  // Tested before code, because curl reports the short count from Write as a write error, which
  // would otherwise come out as FetchFailed.
  if (m_TooBig) {
    result.outcome = FetchTooBig;
    return result;
  }
  if (code != CURLE_OK) {
    result.outcome = code == CURLE_UNSUPPORTED_PROTOCOL ? FetchRefused : FetchFailed;
    return result;
  }
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &result.status);
  // FetchOk with a location tells Get to follow. A 3xx answer without a target, such as 304, falls
  // through to FetchHttpError.
  if (result.status >= 300 && result.status < 400) {
    char* redirect = nullptr;
    curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &redirect);
    if (redirect != nullptr) {
      location = redirect;
      result.outcome = FetchOk;
      return result;
    }
  }
  result.outcome = result.status >= 200 && result.status < 300 ? FetchOk : FetchHttpError;
  return result;
}

}  // namespace Hls

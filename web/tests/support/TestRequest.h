// Test support: a request served in the test's own process: its parameters, a body read
// in pieces of a chosen size (1: boundaries split everywhere) and the reply collected.
// Header-only; for tests.
#pragma once

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "CRequestIo.h"

namespace UigateTest {

class TestRequest : public Talon::CRequestIo {
 public:
  explicit TestRequest(const Env_t& env, const std::string& body = std::string(), size_t piece = 1 << 16)
      : CRequestIo(env), m_body(body), m_piece(piece) {}
  explicit TestRequest(std::initializer_list<Env_t::value_type> env, const std::string& body = std::string(),
                       size_t piece = 1 << 16)
      : TestRequest(Env_t(env), body, piece) {}
  size_t Read(char* buf, size_t n) override {
    size_t k = std::min({n, m_piece, m_body.size() - m_pos});
    std::memcpy(buf, m_body.data() + m_pos, k);
    m_pos += k;
    return k;
  }
  void Write(const char* data, size_t n) override { reply.append(data, n); }

  std::string reply;

 private:
  std::string m_body;
  size_t m_pos = 0;
  size_t m_piece;
};

// The body of a reply (after the first empty line).
inline std::string Body(const std::string& reply) {
  size_t end = reply.find("\n\n");
  return end == std::string::npos ? std::string() : reply.substr(end + 2);
}
// The header block of a reply (up to the first empty line).
inline std::string Headers(const std::string& reply) {
  size_t end = reply.find("\n\n");
  return end == std::string::npos ? reply : reply.substr(0, end + 1);
}

}  // namespace UigateTest

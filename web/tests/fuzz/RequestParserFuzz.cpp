// libFuzzer target of the request parser: the first input line is the content type, the
// rest the body (its length as CONTENT_LENGTH, read in pieces of 1 to 64 bytes), and the
// query string and cookies come from the same bytes. Stored uploads go to a private
// temporary directory that is emptied after every input.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "CRequestIo.h"
#include "CRequestParser.h"

namespace {

class FuzzIo : public Talon::CRequestIo {
 public:
  FuzzIo(const Env_t& env, const std::string& body, size_t piece) : CRequestIo(env), m_body(body), m_piece(piece) {}
  size_t Read(char* buf, size_t n) override {
    size_t k = std::min(std::min(n, m_piece), m_body.size() - m_pos);
    std::copy(m_body.data() + m_pos, m_body.data() + m_pos + k, buf);
    m_pos += k;
    return k;
  }
  void Write(const char*, size_t) override {}

 private:
  std::string m_body;
  size_t m_pos = 0;
  size_t m_piece;
};

std::string UploadDir() {
  static std::string dir = [] {
    char tmpl[] = "/tmp/uigfuzzXXXXXX";
    return std::string(mkdtemp(tmpl) ? tmpl : "");
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  size_t nl = input.find('\n');
  std::string type = input.substr(0, nl);
  std::string body = nl == std::string::npos ? std::string() : input.substr(nl + 1);
  size_t piece = size ? 1 + data[0] % 64 : 1;
  Talon::CRequestIo::Env_t env = {{"CONTENT_TYPE", type},
                                  {"CONTENT_LENGTH", std::to_string(body.size())},
                                  {"QUERY_STRING", body.substr(0, 256)},
                                  {"HTTP_COOKIE", body.substr(0, 128)}};
  FuzzIo io(env, body, piece);
  Talon::CRequestParser parser;
  parser.Parse(io, UploadDir());
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(UploadDir(), ec)) std::filesystem::remove(e.path(), ec);
  return 0;
}

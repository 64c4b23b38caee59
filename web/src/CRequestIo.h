// CRequestIo: one request as the web server hands it over: its parameters (the CGI
// environment: "REQUEST_METHOD", "QUERY_STRING", "CONTENT_LENGTH", "HTTP_COOKIE",
// "HTTP_CHUNKINDEX", ...), its body and the reply stream.
//
// The parameters are copied from the list given at construction (entries "NAME=value",
// split at the first "="; entries with an empty name are skipped; the first of a name
// wins), never read from or written to the process environment, so a request cannot
// change where uigate writes or what it runs.
//
// Threads: one request, one thread.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace Talon {

class CRequestIo {
 public:
  using Env_t = std::vector<std::pair<std::string, std::string>>;

  explicit CRequestIo(const char* const* envp);
  explicit CRequestIo(const Env_t& env);
  virtual ~CRequestIo();
  CRequestIo(const CRequestIo&) = delete;
  CRequestIo& operator=(const CRequestIo&) = delete;

  const Env_t& Environment() const { return m_env; }
  // The parameter's value, or def when the request has none of that name.
  std::string GetEnv(const std::string& name, const std::string& def = std::string()) const;
  bool HasEnv(const std::string& name) const;

  // Reads at most n bytes of the body; 0 at its end or on an error.
  virtual size_t Read(char* buf, size_t n) = 0;
  // Writes reply bytes (header lines, the empty line, the body).
  virtual void Write(const char* data, size_t n) = 0;
  void Write(const std::string& text) { Write(text.data(), text.size()); }

 private:
  void Add(const std::string& entry);
  Env_t m_env;
};

// A plain CGI request: the given environment, standard input and standard output.
class CStdioRequestIo : public CRequestIo {
 public:
  explicit CStdioRequestIo(const char* const* envp) : CRequestIo(envp) {}
  size_t Read(char* buf, size_t n) override;
  void Write(const char* data, size_t n) override;
};

}  // namespace Talon

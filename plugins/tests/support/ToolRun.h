// Test support of the server-framework plug-ins: runs a real peer program (openssl, python3)
// and keeps a scratch directory.
#pragma once

#include <string>
#include <vector>

namespace PluginTest {

struct ToolResult_t {
  int status = -1;  // exit status; -1 when it did not end normally
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs argv[0] (a path) with input on its standard input; waits for it.
ToolResult_t RunTool(const std::vector<std::string>& argv, const std::string& input = std::string());

std::string ReadFile(const std::string& path);
bool WriteFile(const std::string& path, const std::string& data);

// A fresh directory under TMPDIR (or /tmp), removed with everything in it on destruction.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& Path() const { return m_path; }
  std::string operator/(const std::string& name) const { return m_path + "/" + name; }

 private:
  std::string m_path;
};

}  // namespace PluginTest

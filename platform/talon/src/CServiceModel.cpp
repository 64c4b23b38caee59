// Helpers of the framework's service objects (see CServiceModel.h).
#include "talon/CServiceModel.h"

#include <arpa/inet.h>
#include <errno.h>
#include <sys/stat.h>

#include <ctime>

#include "sysenv/CommandRunner.h"
#include "talon/CVarSpecFactory.h"

namespace Talon {

void CServiceModel::DeclareGroupOnce(const std::string& name, bool isList, bool persistRows,
                                     std::initializer_list<Var_t> vars) {
  // The data model's files may declare the group (and some of its variables) already: only
  // what is missing is added, so a model file's spec of a variable always wins.
  if (!CVarSpecFactory::GetGroupSpec(name).IsDeclared()) CVarSpecFactory::DeclareGroup(name, isList, persistRows);
  for (const Var_t& v : vars) {
    if (CVarSpecFactory::HasVarSpec(v.label)) continue;
    CVarSpec spec(v.label, v.kind, v.type);
    spec.SetStorage(v.storage).SetAccess(v.access);
    CVarSpecFactory::DeclareVar(name, spec);
  }
}

int CServiceModel::Run(const std::vector<std::string>& argv) {
  return SysEnv::CommandRunner::Instance().Run(argv, 30000).status;
}

bool CServiceModel::IsIpv4(const std::string& text) {
  in_addr a;
  return inet_pton(AF_INET, text.c_str(), &a) == 1;
}

bool CServiceModel::MakeDirs(const std::string& dir, unsigned mode) {
  if (dir.empty()) return true;
  struct stat st;
  if (stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  size_t slash = dir.rfind('/');
  if (slash != std::string::npos && slash > 0 && !MakeDirs(dir.substr(0, slash), mode)) return false;
  return mkdir(dir.c_str(), static_cast<mode_t>(mode)) == 0 || errno == EEXIST;
}

std::string CServiceModel::NowText() {
  time_t t = time(nullptr);
  struct tm tmv;
  gmtime_r(&t, &tmv);
  char buf[32];
  strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tmv);
  return buf;
}

}  // namespace Talon

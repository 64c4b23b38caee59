// Helpers of the framework's service objects: declare their groups in the data model when
// no model file did, and run host commands through the command runner.
// Thread-safe (the data model guards itself; the command runner too).
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "talon/CVarSpec.h"

namespace Talon {

class CServiceModel {
 public:
  struct Var_t {
    const char* label;
    SchemaType_e kind;
    VarDataType_e type;
    VarStorage_e storage;
    VarAccess_e access;
  };
  // Declares group name (unless the data model has it) and those of vars it lacks.
  static void DeclareGroupOnce(const std::string& name, bool isList, bool persistRows, std::initializer_list<Var_t> vars);
  // Runs argv through SysEnv::CommandRunner (recorded, not run, on the simulated board);
  // the exit status.
  static int Run(const std::vector<std::string>& argv);
  // True for a dotted IPv4 address text.
  static bool IsIpv4(const std::string& text);
  // mkdir -p, each directory made with mode; true when dir exists afterwards.
  static bool MakeDirs(const std::string& dir, unsigned mode);
  // "HH:MM:SS" style UTC time text of now: "YYYY-MM-DD HH:MM:SS".
  static std::string NowText();
};

}  // namespace Talon

// CVarSpecFactory: the process-wide data model (variable and group declarations).
//
// The model is loaded once, on first use, from every "*.json" file of the model directory
// (files in name order): TALON_MODEL_DIR from the environment when set, else the
// directory compiled in (DefaultModelDir()). Subsystems add their variables by adding a
// model file there, or in code with DeclareGroup/DeclareVar/LoadModel before the groups
// are created. A later declaration of a label replaces the earlier one.
//
// Model file form:
//   {"groups": {"Unit": {"kind": "group", "vars": {"unitStatus": {"kind": "status",
//                                                                 "type": "int"}}}}}
//
// Threads: any; declarations and lookups are guarded by one mutex, and lookups answer
// copies.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "talon/CGroupSpec.h"
#include "talon/CParam.h"
#include "talon/CVarSpec.h"

namespace Talon {

class CVarSpecFactory {
 public:
  // The spec of label; an undeclared spec (IsDeclared() false, kind 0) when unknown.
  static CVarSpec GetVarSpec(const std::string& label);
  static bool HasVarSpec(const std::string& label);
  static CGroupSpec GetGroupSpec(const std::string& name);
  static std::vector<std::string> GetGroupNames();
  static std::vector<std::string> GetVarLabels();

  static void DeclareGroup(const std::string& name, bool isList, bool persistRows = false,
                           VarAccess_e access = VAR_ACCESS_OPERATOR);
  // Names the row-status variable of a declared list (see CGroupSpec.h).
  static bool DeclareRowStatusVar(const std::string& list, const std::string& label);
  // Declares (or replaces) a variable of a declared group; false when the group is unknown.
  static bool DeclareVar(const std::string& group, const CVarSpec& spec);
  // Declares everything of one model document (the file form above); false and a log line
  // on a malformed document (what was well-formed is kept).
  static bool LoadModel(const CParam& model);
  static bool LoadModelFile(const std::string& path);
  static bool LoadModelDir(const std::string& dir);

  // Counts declarations; changes whenever the model changes (lets users cache specs).
  static uint64_t Generation();

  static std::string DefaultModelDir();
  // The directory the model is (or will be) loaded from.
  static std::string ModelDir();
};

}  // namespace Talon

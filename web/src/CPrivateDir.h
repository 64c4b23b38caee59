// CPrivateDir: a directory that holds secrets or files another user must not plant or
// swap (sessions, stored uploads, request records). It is made with mode 0700 (parents as
// the umask gives) when missing, and used only when it is a real directory, not a link,
// owned by this process's user and closed to the permission bits the caller forbids.
// Stateless; safe from any thread.
#pragma once

#include <string>

namespace Talon {

class CPrivateDir {
 public:
  // Makes path when missing and checks it. forbidden: permission bits that must be clear
  // (077: no group or other access). False, with the reason in why, when not usable.
  static bool Prepare(const std::string& path, unsigned forbidden, std::string& why);
  // path with exactly one "/" at its end ("" stays "").
  static std::string WithSlash(const std::string& path);
  // path without "/" at its end ("/" stays "/"): a link named so is not followed.
  static std::string WithoutSlash(const std::string& path);
};

}  // namespace Talon

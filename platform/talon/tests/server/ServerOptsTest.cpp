// Server options: defaults named after the program, each option, bad command lines.
#include <gtest/gtest.h>

#include <vector>

#include "talon/CServerOpts.h"

namespace {

Talon::CServerOpts Parse(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  return Talon::CServerOpts(static_cast<int>(args.size()), argv.data(), "", "");
}

}  // namespace

TEST(ServerOptsTest, DefaultsAndOptions) {
  Talon::CServerOpts d = Parse({"/usr/bin/kestreld"});
  EXPECT_TRUE(d.IsValid());
  EXPECT_FALSE(d.IsForeground());
  EXPECT_EQ(d.GetName(), "kestreld");
  EXPECT_EQ(d.GetPidFile(), "/var/run/kestreld.pid");
  EXPECT_EQ(d.GetDebugLogConfig(), "/var/config/kestreld-log4cpp.init");
  EXPECT_FALSE(d.GetSocketPath().empty());

  Talon::CServerOpts o = Parse({"kestreld", "-f", "--pidfile", "/tmp/k.pid", "-d", "/tmp/l.init",
                                "--socket", "/tmp/t.sock", "-a", "/var/config/admin"});
  EXPECT_TRUE(o.IsValid());
  EXPECT_TRUE(o.IsForeground());
  EXPECT_EQ(o.GetPidFile(), "/tmp/k.pid");
  EXPECT_EQ(o.GetDebugLogConfig(), "/tmp/l.init");
  EXPECT_EQ(o.GetSocketPath(), "/tmp/t.sock");
  EXPECT_EQ(o.GetAdminFile(), "/var/config/admin");
}

TEST(ServerOptsTest, BadCommandLinesAreReportedNotFatal) {
  EXPECT_FALSE(Parse({"kestreld", "--pidfile"}).IsValid());
  Talon::CServerOpts u = Parse({"kestreld", "--bogus", "-f"});
  EXPECT_FALSE(u.IsValid());
  EXPECT_TRUE(u.IsForeground());
}

// Server options: defaults named after the program, each option, bad command lines;
// the log set-up from a property file and its fallback.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include <log4cpp/Category.hh>

#include "talon/CDebugLogConfig.h"
#include "talon/CServerOpts.h"

namespace {

// The strings are taken by value because argv needs writable characters; its pointers are valid
// until Parse returns. The count passed on leaves out the closing null pointer, as in main().
Talon::CServerOpts Parse(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  return Talon::CServerOpts(static_cast<int>(args.size()), argv.data(), "", "");
}

}  // namespace

// The directory is cut from the program path: "/usr/bin/kestreld" gives "kestreld", and from it
// "/var/run/kestreld.pid" and the log configuration's name.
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
  // The option is known, but its value is missing.
  EXPECT_FALSE(Parse({"kestreld", "--pidfile"}).IsValid());
  Talon::CServerOpts u = Parse({"kestreld", "--bogus", "-f"});
  EXPECT_FALSE(u.IsValid());
  // Parsing goes on after the unknown option, so the "-f" behind it still takes effect.
  EXPECT_TRUE(u.IsForeground());
}

TEST(DebugLogConfigTest, ReadsAPropertyFileOrFallsBack) {
  // mkdtemp() overwrites the X characters in place, so this must be an array and not a pointer to
  // a literal.
  char tmpl[] = "/tmp/tslXXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string dir = tmpl;
  std::string file = dir + "/log.init";
  std::string logFile = dir + "/out.log";
  {
    // The inner block closes the stream, so the whole property file is on disk before it is read.
    std::ofstream f(file);
    f << "log4cpp.rootCategory=DEBUG, A\n"
         "log4cpp.appender.A=org.apache.log4j.FileAppender\n"
         "log4cpp.appender.A.fileName=" << logFile << "\n"
         "log4cpp.appender.A.layout=org.apache.log4j.BasicLayout\n";
  }
  {
    // The configuration object ends with this block, before the test reads the log file.
    Talon::CDebugLogConfig config(file);
    EXPECT_TRUE(config.IsLoaded());
    log4cpp::Category::getInstance("talon.test").info("configured line");
  }
  std::ifstream in(logFile);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("configured line"), std::string::npos);

  // Missing and malformed files leave a working fallback.
  EXPECT_FALSE(Talon::CDebugLogConfig(dir + "/missing.init").IsLoaded());
  // This file can be read, but it names an appender type that log4cpp does not have, so the
  // failure differs from that of the missing file.
  std::ofstream(dir + "/bad.init") << "log4cpp.rootCategory=DEBUG, B\nlog4cpp.appender.B=no.such.Appender\n";
  EXPECT_FALSE(Talon::CDebugLogConfig(dir + "/bad.init").IsLoaded());
  // No output is checked here; logging after two failed set-ups just has to return without
  // throwing or crashing.
  log4cpp::Category::getInstance("talon.test").warn("still logging");
  std::error_code ec;
  // With an error code argument remove_all reports a failure instead of throwing, and the
  // expectation below shows its message.
  std::filesystem::remove_all(dir, ec);
  EXPECT_FALSE(ec) << ec.message();
}

// Logging of the one-shot service tools: log4cpp's categories append to
// "/var/log/<program>.log" (resolved under the path root) and never write to the standard
// streams, which carry the tools' own messages. Without the file the tools run unlogged.
// Call once on the main thread before anything logs.
#pragma once

#include <fcntl.h>

#include <string>

#include <log4cpp/Category.hh>
#include <log4cpp/FileAppender.hh>
#include <log4cpp/PatternLayout.hh>

#include "sysenv/SysPath.h"

namespace ToolLog {

inline void Configure(const std::string& program) {
  log4cpp::Category& root = log4cpp::Category::getRoot();
  root.removeAllAppenders();
  root.setPriority(log4cpp::Priority::INFO);
  const std::string path = SysEnv::Path("/var/log/" + program + ".log");
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return;
  auto* appender = new log4cpp::FileAppender(program, fd);  // owns fd
  auto* layout = new log4cpp::PatternLayout();
  layout->setConversionPattern("%d{%H:%M:%S,%l} %p %c: %m%n");
  appender->setLayout(layout);
  root.addAppender(appender);  // the category owns the appender
}

}  // namespace ToolLog

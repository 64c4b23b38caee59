// Logging set-up through log4cpp (see CDebugLogConfig.h).
#include "talon/CDebugLogConfig.h"

#include <unistd.h>

#include <log4cpp/Category.hh>
#include <log4cpp/OstreamAppender.hh>
#include <log4cpp/PatternLayout.hh>
#include <log4cpp/PropertyConfigurator.hh>

#include <iostream>

#include "talon/TalonSocketPath.h"

namespace Talon {

// Sets up log4cpp from a property file when one is named, readable and accepted, and otherwise
// sends warnings and worse to stderr. A rejected file is reported on stderr and does not stop the
// caller, since the exception ends here and m_loaded stays false.
CDebugLogConfig::CDebugLogConfig(const std::string& configFile) : m_file(configFile) {
  std::string path = configFile.empty() ? std::string() : ResolvePath(configFile);
  if (!path.empty() && access(path.c_str(), R_OK) == 0) {
    try {
      log4cpp::PropertyConfigurator::configure(path);
      m_loaded = true;
    } catch (const std::exception& e) {
      std::cerr << "log configuration " << path << " not used: " << e.what() << std::endl;
    }
  }
  if (!m_loaded) {
    log4cpp::Category& root = log4cpp::Category::getRoot();
    // A configuration that failed half way may have left appenders on the root; kept, they would
    // print messages a second time.
    root.removeAllAppenders();
    auto* appender = new log4cpp::OstreamAppender("stderr", &std::cerr);
    auto* layout = new log4cpp::PatternLayout();
    layout->setConversionPattern("%d{%H:%M:%S.%l} %p %c: %m%n");
    appender->setLayout(layout);
    root.addAppender(appender);  // the category owns the appender
    root.setPriority(log4cpp::Priority::WARN);
  }
}

}  // namespace Talon

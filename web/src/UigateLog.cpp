#include "UigateLog.h"

// log4cpp keeps its categories in a function-local registry, so this may run at start-up.
log4cpp::Category& m_Log = log4cpp::Category::getInstance("talon.uigate");

// The web API's one log category, "talon.uigate": every part of uigate logs through it.
#pragma once

#include <log4cpp/Category.hh>

extern log4cpp::Category& m_Log;

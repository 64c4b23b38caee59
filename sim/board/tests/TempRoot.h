// A simulated unit in a fresh temporary root for one test.
#pragma once

#include "simboard/SimBoardTest.h"

using TempRoot = SimBoardTest;

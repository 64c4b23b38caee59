// A simulated unit in a fresh temporary root for one test of the board classes.
#pragma once

#include "simboard/SimBoardTest.h"

using SimRoot = SimBoardTest;

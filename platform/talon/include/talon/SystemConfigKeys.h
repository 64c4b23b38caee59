// Key names of the system-configuration document ("/tmp/systemconfig.json") shared by
// the board probe, the hardware discovery and the FPGA programmer.
#pragma once

namespace Talon {

// Fixes the spelling of the document's keys in one place, so that the code writing a value and the
// code reading it agree. The constants are constexpr, hence local to each source file that
// includes them, and cause no duplicate definitions at link time. They are plain character
// pointers: compare a key through std::string, since == on two of them compares addresses. The
// using lines at the end put every name at global scope too, so short ones such as MAC can clash
// with an including file's own.
constexpr const char* BOARDS_NODE = "Boards";
constexpr const char* BOARD_INFO = "BoardInfo";
constexpr const char* ASSEMBLY = "Assembly";
constexpr const char* BOARD_BCS = "BCS";
constexpr const char* BOARD_NAME = "Board";
constexpr const char* BOARD_PI = "PI";
constexpr const char* REVISION = "Rev";
constexpr const char* BOARD_RUN = "Run";
constexpr const char* BOARD_SERIAL = "Serial";
constexpr const char* CONFIGURATION = "Configuration";
constexpr const char* MAC = "MAC";
constexpr const char* MAC1 = "MAC1";
constexpr const char* MAC2 = "MAC2";
constexpr const char* UNIT_HEADER = "Unit";
constexpr const char* MAN_DATE = "DateOfManufacture";
constexpr const char* MAN_DAY = "Day";
constexpr const char* MAN_MONTH = "Month";
constexpr const char* MAN_YEAR = "Year";
constexpr const char* UNIT_OPTIONS = "Options";
constexpr const char* PRODUCT_ID = "ProductID";
constexpr const char* UNIT_SERIAL = "UnitSerial";

}  // namespace Talon

using Talon::BOARDS_NODE;
using Talon::BOARD_INFO;
using Talon::ASSEMBLY;
using Talon::BOARD_BCS;
using Talon::BOARD_NAME;
using Talon::BOARD_PI;
using Talon::REVISION;
using Talon::BOARD_RUN;
using Talon::BOARD_SERIAL;
using Talon::CONFIGURATION;
using Talon::MAC;
using Talon::MAC1;
using Talon::MAC2;
using Talon::UNIT_HEADER;
using Talon::MAN_DATE;
using Talon::MAN_DAY;
using Talon::MAN_MONTH;
using Talon::MAN_YEAR;
using Talon::UNIT_OPTIONS;
using Talon::PRODUCT_ID;
using Talon::UNIT_SERIAL;

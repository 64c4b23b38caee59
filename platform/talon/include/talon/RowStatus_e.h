// RowStatus_e: the row-status values of a row operation (SNMP RowStatus numbering).
#pragma once

namespace Talon {

enum RowStatus_e {
  ROW_STATUS_NONE = 0,
  ROW_STATUS_ACTIVE = 1,
  ROW_STATUS_NOT_IN_SERVICE = 2,
  ROW_STATUS_NOT_READY = 3,
  ROW_STATUS_CREATE_AND_GO = 4,    // creates the row
  ROW_STATUS_CREATE_AND_WAIT = 5,  // creates the row
  ROW_STATUS_DESTROY = 6,
};

}  // namespace Talon

// CRowS: a row creation as the server runs it. As a COpS it is the row-status operation
// the client sent: its label (the list's row-status variable, or the list's name), the
// new row's instance and the requested status (4 or 5 create). List(), ListInst() and
// Values() give the list, the list instance the row goes to and the row's values.
//
// A record handler (RegRecordRowHandler) may insert the row itself (InsertRow at the
// op's instance) and MarkRecorded(); the engine then only adds the transaction's values.
// Without that, the engine inserts the row after the record phase.
//
// Threads: a plain value.
#pragma once

#include <string>

#include "talon/COpS.h"
#include "talon/RowStatus_e.h"

namespace Talon {

class CRowS : public COpS {
 public:
  CRowS() = default;
  CRowS(const std::string& opLabel, const std::string& list, const COid& listInst, const COid& rowInst, int rowStatus,
        const CParam& values, const std::string& user = "talon.server");

  const std::string& List() const { return m_list; }
  const COid& ListInst() const { return m_listInst; }
  // The row-status operation (read its Value() as a number: 4 or 5 create).
  const COpS& RowStatusOp() const { return *this; }
  int RowStatus() const { return m_rowStatus; }
  bool IsCreate() const { return m_rowStatus == ROW_STATUS_CREATE_AND_GO || m_rowStatus == ROW_STATUS_CREATE_AND_WAIT; }
  // The new row's values (label -> value); a handler may change them while recording.
  CParam& Values() { return m_values; }
  const CParam& Values() const { return m_values; }

 private:
  std::string m_list;
  COid m_listInst;
  int m_rowStatus = 0;
  CParam m_values;
};

}  // namespace Talon

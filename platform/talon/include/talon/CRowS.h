// CRowS: a row creation as the server runs it (the op's label is the list, its instance
// the new row, its value the row status), with the row's values.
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
  CRowS(const std::string& list, const COid& listInst, const COid& rowInst, int rowStatus, const CParam& values,
        const std::string& user = "talon.server");

  const std::string& List() const { return m_label; }
  const COid& ListInst() const { return m_listInst; }
  // The row status asked for (4 or 5 create).
  int RowStatusOp() const { return m_rowStatus; }
  bool IsCreate() const { return m_rowStatus == ROW_STATUS_CREATE_AND_GO || m_rowStatus == ROW_STATUS_CREATE_AND_WAIT; }
  // The new row's values (label -> value); a handler may change them while recording.
  CParam& Values() { return m_values; }
  const CParam& Values() const { return m_values; }

  void MarkRecorded() { m_recorded = true; }
  void MarkExecuted() { m_executed = true; }
  bool IsRecorded() const { return m_recorded; }
  bool IsExecuted() const { return m_executed; }

 private:
  COid m_listInst;
  int m_rowStatus = 0;
  CParam m_values;
  bool m_recorded = false;
  bool m_executed = false;
};

}  // namespace Talon

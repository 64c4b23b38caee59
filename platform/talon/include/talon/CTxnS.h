// CTxnS: a transaction as the server runs it: the acting user, the variable writes and
// the row operations. Handlers receive it opaque; code may build an empty one to call a
// handler's ExecuteOp directly.
//
// Threads: owned by the thread running the transaction.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "talon/COpS.h"
#include "talon/CRowS.h"

namespace Talon {

class CTxnS {
 public:
  CTxnS() = default;
  explicit CTxnS(const std::string& user, uint64_t id = 0) : m_user(user), m_id(id) {}

  const std::string& User() const { return m_user; }
  uint64_t Id() const { return m_id; }
  std::vector<COpS>& Ops() { return m_ops; }
  const std::vector<COpS>& Ops() const { return m_ops; }
  std::vector<CRowS>& RowCreates() { return m_rowCreates; }
  const std::vector<CRowS>& RowCreates() const { return m_rowCreates; }
  // Row destructions (List() names the list; the op is what the client sent).
  std::vector<CRowS>& RowDestroys() { return m_rowDestroys; }
  const std::vector<CRowS>& RowDestroys() const { return m_rowDestroys; }

 private:
  std::string m_user;
  uint64_t m_id = 0;
  std::vector<COpS> m_ops;
  std::vector<CRowS> m_rowCreates;
  std::vector<CRowS> m_rowDestroys;
};

}  // namespace Talon

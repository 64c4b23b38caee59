// Test helper: writes the same counter into two saved variables of the test model, one
// transaction per step, and prints each step once it is committed. The persistence test
// kills it in the middle of this loop.
//
//   talon_writer <settings.db> [steps]   (steps 0 or absent: until killed)
#include <cstdio>
#include <cstdlib>
#include <string>

#include "../TestSupport.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <db> [steps]\n", argv[0]);
    return 2;
  }
  long steps = argc > 2 ? std::atol(argv[2]) : 0;
  TalonTest::DeclareTestModel();
  Talon::CServerDataEngine engine(argv[1]);
  if (!engine.IsPersistent()) return 3;
  engine.CreateGroup("TGroup", Talon::COid(1), nullptr);
  engine.CreateList("TList", Talon::COid(0), nullptr, nullptr, Talon::CParam(), Talon::CParam());
  if (!engine.GetVar("talon.server", "tlValue", Talon::COid(".1")).Success()) {
    // First run: the row starts equal to the group's counter (0).
    Talon::CParam row;
    row["tlValue"] = "0";
    engine.InsertRow("TList", Talon::COid(0), Talon::COid(".1"), row, Talon::CParam(), Talon::CParam());
  }
  long start = Talon::CParam(engine.GetVar("talon.server", "tgOther", Talon::COid(1)).Val()).ToInt32(0);
  for (long i = start + 1; steps == 0 || i <= start + steps; ++i) {
    Talon::CTxn txn;
    txn.AddOp(Talon::COp("tgOther", Talon::COid(1), Talon::CParam(std::to_string(i))));
    txn.AddOp(Talon::COp("tlValue", Talon::COid(".1"), Talon::CParam(std::to_string(i))));
    if (!engine.ExecuteTxn("talon.server", txn).Success()) return 4;
    std::printf("%ld\n", i);
    std::fflush(stdout);
  }
  return 0;
}

/*
 * Checks a cached register, and a bank of such registers, over a recorded register window. Cache
 * and window are compared separately, since some calls change just one of them. The bank tests
 * cover lookup and the two-column name list.
 */
#include "RecordingMemAdapter.h"
#include "RegisterBank.h"

#include <gtest/gtest.h>
#include <sstream>

TEST(RegisterBaseTest, CacheFollowsWritesAndReads) {
  RecordingMemAdapter mem;
  RegisterBase reg(mem, 0x44, "freq");
  EXPECT_EQ(reg.GetValue(), 0u);
  reg.Write(0x12345678);
  EXPECT_EQ(reg.GetValue(), 0x12345678u);
  EXPECT_EQ(mem.Value(0x44), 0x12345678u);
  mem.Preset(0x44, 9);
  EXPECT_EQ(reg.Read(), 9u);
  EXPECT_EQ(reg.GetValue(), 9u);
  reg.SetValue(5);
  EXPECT_EQ(mem.Value(0x44), 9u);  // only the cache
  reg.WriteToChannel(2);           // channels go nowhere
  // A channel write leaves the window alone but still sets the cache to 11; the channel read below
  // returns 0 and caches that too.
  reg.Write(3, 11);
  EXPECT_EQ(reg.GetValue(), 11u);
  EXPECT_EQ(mem.Value(0x44), 9u);
  EXPECT_EQ(reg.Read(2), 0u);
  EXPECT_EQ(reg.GetValue(), 0u);
}

TEST(RegisterBaseTest, FormatPrintsHexAndBitsAndKeepsTheStreamState) {
  RecordingMemAdapter mem;
  RegisterBase reg(mem, 0, "");
  reg.SetValue(0xA5);
  std::ostringstream os;
  // The 42 must come out in decimal, which shows that the hex setting was undone.
  os << reg << ' ' << 42;
  EXPECT_EQ(os.str(), "0xa5 (0000 0000 0000 0000 0000 0000 1010 0101) 42");
  std::ostringstream upper;
  upper << std::uppercase;
  reg.SetValue(0xFFFFFFFF);
  upper << reg;
  EXPECT_EQ(upper.str(), "0xFFFFFFFF (1111 1111 1111 1111 1111 1111 1111 1111)");
}

TEST(RegisterBankTest, LookupsByOffsetAndName) {
  RecordingMemAdapter mem;
  RegisterBank bank(mem);
  RegisterBase external(mem, 0x10, "ext");
  bank.AddRegister(external);
  RegisterBank::Handle_t first = bank.AddRegister(0x20, "a");
  bank.AddRegister(0x20, "b");
  EXPECT_EQ(bank.GetRegister(0x20), first);  // first added wins
  EXPECT_EQ(bank.GetRegister(0x10).GetRawPtr(), &external);
  EXPECT_EQ(bank.GetRegister("b")->GetOffset(), 0x20u);
  EXPECT_EQ(bank.GetRegister("B").GetRawPtr(), nullptr);
  EXPECT_EQ(bank.GetRegisters().size(), 3u);
  // An unknown offset creates a register with an empty name, while the unknown name above gives a
  // null handle.
  RegisterBank::Handle_t made = bank.GetRegister(0x99u);
  EXPECT_EQ(bank.GetRegisters().size(), 4u);
  EXPECT_EQ(made->GetName(), "");
  EXPECT_EQ(bank.GetRegister(0x99u), made);
  EXPECT_EQ(bank.GetRegisters().size(), 4u);
  bank.RemoveAllRegisters();
  EXPECT_TRUE(bank.GetRegisters().empty());
}

// Five names need three rows, so r3 starts the right column. Names are padded to 40 characters,
// here 2 + 38, even at the end of a row.
TEST(RegisterBankTest, FormatNamesFillsTheLeftColumnFirst) {
  RecordingMemAdapter mem;
  RegisterBank bank(mem);
  std::ostringstream empty;
  bank.FormatNames(empty);
  EXPECT_EQ(empty.str(), "");
  for (const char* n : {"r0", "r1", "r2", "r3", "r4"}) bank.AddRegister(0, n);
  std::ostringstream os;
  bank.FormatNames(os);
  std::string pad(38, ' ');
  EXPECT_EQ(os.str(), "r0" + pad + "r3" + pad + "\nr1" + pad + "r4" + pad + "\nr2" + pad + "\n");
}

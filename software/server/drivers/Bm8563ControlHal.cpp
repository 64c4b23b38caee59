// BM8563 real-time clock: last-alive time in the alarm registers, boot count in 0x0C.
// Threads: see the header.
#include "Bm8563ControlHal.h"

#include "I2cCommunicator.h"
#include "talon/COpS.h"
#include "talon/CServerDataEngine.h"

#include <cstdlib>
#include <string>

namespace {

const char* const kGroup = "Bm8563";
const char* const kShutdownTime = "bm8563ShutdownTime";
const char* const kShutdownYear = "bm8563ShutdownYear";
const char* const kShutdownMonth = "bm8563ShutdownMonth";

// A status publication as the server makes them.
void Publish(Talon::CServerDataEngine& engine, const char* label, const std::string& value) {
  engine.UpdateVar(label, Talon::COid(0), value, false, Talon::CParam(Talon::PARAM_OBJECT), true);
}

// The saved value as a number; false when it is absent or not a plain decimal number.
bool ReadSavedInt(Talon::CServerDataEngine& engine, const std::string& fullName, int& value) {
  Talon::CRet ret = engine.GetVarByName(Talon::DB_AUTH_USER, fullName);
  value = 0;
  if (!ret.Success()) return false;
  std::string text = ret.Val().ToString("");
  if (text.empty()) return false;
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  // The number must reach the end of the text, so "12x" is refused, and it must fit an int before
  // the cast below.
  if (!end || *end != '\0' || v < -2147483647L || v > 2147483647L) return false;
  value = static_cast<int>(v);
  return true;
}

// Text that does not start with a number gives 0; the result is used only for the debug log.
unsigned int ValueAsUnsigned(const std::string& text) {
  return static_cast<unsigned int>(std::strtoul(text.c_str(), nullptr, 10));
}

}  // namespace

Bm8563ControlHal::Bm8563ControlHal(Talon::CServerDataEngine& engine, I2cCommunicator& i2c)
    : m_I2c(i2c),
      m_Engine(engine),
      m_Oid(0),
      m_ShutdownBaseTime(0),
      m_BaseSaved(false),
      m_StartupReadDone(false),
      m_StoredTime(0),
      m_Log(log4cpp::Category::getInstance("kestrel52.Bm8563ControlHal")) {
  SetupDG();
  int year = 0;
  int month = 0;
  bool haveYear = ReadSavedInt(m_Engine, std::string(kShutdownYear) + ".0", year);
  bool haveMonth = ReadSavedInt(m_Engine, std::string(kShutdownMonth) + ".0", month);
  // The data model's default answers 0 for a year never saved: 1900 is no base of ours.
  m_BaseSaved = haveYear && haveMonth && year > 0 && month >= 0 && month <= 11;
  // Computed even when nothing usable was saved; m_BaseSaved then keeps ReadStoredTime from
  // relying on it.
  m_ShutdownBaseTime = GetSystemShutdownBaseTime(year, month);
  m_Log.debug("m_ShutdownBaseTime = %ld", static_cast<long>(m_ShutdownBaseTime));
}

// The writer thread works on this object, so it is stopped before the members go.
Bm8563ControlHal::~Bm8563ControlHal() { m_Writer.Stop(); }

void Bm8563ControlHal::SetupDG() {
  m_Log.debug("%s", "SetupDG");
  Talon::CParam init(Talon::PARAM_OBJECT);
  // The text shown until a stored time has been read from the chip.
  init[kShutdownTime] = "NULL";
  m_Engine.CreateGroup(kGroup, m_Oid, this, init, Talon::CParam(), Talon::CParam());
}

void Bm8563ControlHal::Initialize() {
  // The time the previous run left must be read before the writer overwrites it.
  if (!m_StartupReadDone) {
    // Kept in a member because the writer soon replaces the registers; later calls of
    // GetSystemShutdownTime return this copy.
    m_StoredTime = ReadStoredTime();
    m_StartupReadDone = true;
  }
  m_Writer.Start(&Bm8563ControlHal::SetSystemShutdownTime, this);
}

// Returns 0 when the time is unknown. The registers hold only the seconds since the start of a
// month, so without the saved year and month they cannot be turned into a date.
int64_t Bm8563ControlHal::ReadStoredTime() {
  if (!m_BaseSaved) {
    m_Log.debug("no saved shutdown month, shutdown time unknown");
    return 0;
  }
  time_t t = 0;
  if (Bm8563_GetShutdownTime(&t) != 0) return 0;
  return static_cast<int64_t>(t);
}

// Returns the time the previous run left, not the one the writer is storing now. Whichever of this
// and Initialize comes first reads the chip, and the flag keeps the other from reading it again.
int64_t Bm8563ControlHal::GetSystemShutdownTime() {
  if (!m_StartupReadDone) {
    // Asked before Initialize: no writer runs yet, so the chip still holds the old time.
    m_StoredTime = ReadStoredTime();
    m_StartupReadDone = true;
  }
  return m_StoredTime;
}

void Bm8563ControlHal::ClearSystemBootCount() { SetSystemBootCount(0); }

void Bm8563ControlHal::SetSystemBootCount(unsigned int count) {
  // Three bits are kept, so the count wraps at 8: a count of 9 is stored as 1.
  Bm8563WriteRegister(REG_BOOT_COUNT, static_cast<unsigned char>(count & 0x07));
}

unsigned int Bm8563ControlHal::GetSystemBootCount() {
  unsigned char value = 0;
  Bm8563ReadRegister(REG_BOOT_COUNT, &value);
  // The same three bits that SetSystemBootCount writes: a register value of 0x8B gives 3.
  return value % 8;
}

int Bm8563ControlHal::Bm8563WriteRegister(unsigned char reg, unsigned char value) {
  return m_I2c.I2cWriteRegister(BM8563_ADDRESS, reg, value);
}

int Bm8563ControlHal::Bm8563ReadRegister(unsigned char reg, unsigned char* value) {
  return m_I2c.I2cReadRegister(BM8563_ADDRESS, reg, value);
}

// Spreads a 22-bit offset over 24 bits so that bit 6 of the low and of the middle byte stays 0.
// Bits 0 to 5 keep their place, bits 6 to 12 move up by one and bits 13 to 21 by two. For example
// 100000 (0x186A0) splits into 0x18000, 0x680 and 0x20 and becomes 0x60000 + 0xD00 + 0x20 =
// 0x60D20, stored as the bytes 06, 0D and 20.
uint32_t Bm8563ControlHal::Uint32ToRegShutdownValue(uint32_t v) {
  return (v & 0x3FE000u) * 4 + (v & 0x1FC0u) * 2 + (v & 0x3Fu);
}

// The exact inverse: 0x60D20 gives 0x20 + 0x18000 + 0x680 = 0x186A0, or 100000. The masks skip the
// two unused bits, so whatever the chip returns there does not matter. Change both functions
// together, or times already stored will be misread.
uint32_t Bm8563ControlHal::RegShutdownValueToUint32(uint32_t r) {
  return (r & 0x3Fu) + (r & 0xFF8000u) / 4 + (r & 0x3F80u) / 2;
}

// Calendar fields are UTC, so the base must be converted back as UTC too (timegm): a local
// conversion would put the base hours away from the month's start and, west of UTC, make
// the first hours of a month negative offsets.
time_t Bm8563ControlHal::GetSystemShutdownBaseTime(const time_t* t) {
  if (!t) return 0;
  struct tm fields = {};
  gmtime_r(t, &fields);
  // Reduces the time to 00:00:00 on the first day of its month; year and month stay as they are.
  fields.tm_sec = 0;
  fields.tm_min = 0;
  fields.tm_hour = 0;
  fields.tm_mday = 1;
  return timegm(&fields);
}

// Builds the same kind of base from saved fields, in the terms of struct tm: years since 1900 and
// months from 0, so 124 and 1 mean 1 February 2024. The current time only fills the structure;
// each field that matters to timegm is then replaced.
time_t Bm8563ControlHal::GetSystemShutdownBaseTime(int year, int month) {
  time_t now = time(nullptr);
  struct tm fields = {};
  gmtime_r(&now, &fields);
  fields.tm_sec = 0;
  fields.tm_min = 0;
  fields.tm_hour = 0;
  fields.tm_mday = 1;
  fields.tm_year = year;
  fields.tm_mon = month;
  return timegm(&fields);
}

int Bm8563ControlHal::Bm8563_SetShutdownTime(const time_t* t) {
  if (!t) return 1;
  time_t base = GetSystemShutdownBaseTime(t);
  // True when the month has turned since the last call or no matching base was saved. The year and
  // month are published only then, while the offset is written on each call.
  if (base != m_ShutdownBaseTime) {
    m_ShutdownBaseTime = base;
    struct tm fields = {};
    gmtime_r(t, &fields);
    // This runs on the writer thread, which is attached to the data engine just for the
    // publications.
    Talon::CDataEngine::AttachThread();
    Publish(m_Engine, kShutdownYear, std::to_string(fields.tm_year));
    Publish(m_Engine, kShutdownMonth, std::to_string(fields.tm_mon));
    Talon::CDataEngine::DetachThread();
  }
  // Never negative, as the base is the start of the month of t itself. The longest month has 31 *
  // 86400 = 2678400 seconds, below the 4194304 that 22 bits can hold.
  uint32_t offset = static_cast<uint32_t>(*t - m_ShutdownBaseTime);
  uint32_t r = Uint32ToRegShutdownValue(offset);
  Bm8563WriteRegister(REG_SHUTDOWN_HIGH, static_cast<unsigned char>((r >> 16) & 0xFF));
  Bm8563WriteRegister(REG_SHUTDOWN_MID, static_cast<unsigned char>((r >> 8) & 0xFF));
  Bm8563WriteRegister(REG_SHUTDOWN_LOW, static_cast<unsigned char>(r & 0xFF));
  return 0;
}

int Bm8563ControlHal::Bm8563_GetShutdownTime(time_t* t) {
  if (!t) return 1;
  unsigned char high = 0;
  unsigned char mid = 0;
  unsigned char low = 0;
  // A failed read would turn into a wrong time handed to the date-time service.
  if (Bm8563ReadRegister(REG_SHUTDOWN_HIGH, &high) != 0 || Bm8563ReadRegister(REG_SHUTDOWN_MID, &mid) != 0 ||
      Bm8563ReadRegister(REG_SHUTDOWN_LOW, &low) != 0) {
    m_Log.error("shutdown time registers cannot be read");
    return 1;
  }
  // Puts the bytes together in the order Bm8563_SetShutdownTime split them: high, middle, low.
  uint32_t offset = RegShutdownValueToUint32((uint32_t(high) << 16) | (uint32_t(mid) << 8) | low);
  m_Log.debug("shutdown time offset = %d", static_cast<int>(offset));
  *t = m_ShutdownBaseTime + static_cast<time_t>(offset);

  struct tm fields = {};
  gmtime_r(t, &fields);
  char text[64] = {};
  // asctime_r needs 26 bytes and ends its text with a newline, which is published too; if it
  // fails, the text is empty.
  if (!asctime_r(&fields, text)) text[0] = '\0';
  m_Log.debug("shutdown time =%s", text);
  Talon::CDataEngine::AttachThread();
  Publish(m_Engine, kShutdownTime, text);
  Talon::CDataEngine::DetachThread();
  return 0;
}

// Body of the writer thread, static so that it can be passed to Start, with the object as its
// argument. It stores the current time on each pass, so after a sudden loss of power the registers
// still hold the last pass.
void* Bm8563ControlHal::SetSystemShutdownTime(void* self) {
  Bm8563ControlHal* hal = static_cast<Bm8563ControlHal*>(self);
  while (hal->m_Writer.Running()) {
    time_t t = time(nullptr);
    hal->Bm8563_SetShutdownTime(&t);
    hal->m_Writer.WaitTick(1000);
  }
  return nullptr;
}

// Passes the write straight on; no cache is involved, and the handlers below only log it, so a
// client write changes neither the chip nor the base.
void Bm8563ControlHal::ExecuteOp(Talon::COpS& op, Talon::CTxnS& txn, Talon::CServerDataEngine& engine) {
  HandleOps(op, txn, engine);
}

void Bm8563ControlHal::HandleOps(Talon::COpS& op, Talon::CTxnS&, Talon::CServerDataEngine&) {
  HandleVars(op.Label(), op.Inst().OidStr(), op.Value().ToString(""));
}

void Bm8563ControlHal::HandleVars(const std::string& label, const std::string&, const std::string& value) {
  m_Log.debug("%s() lable: %s value:%d", "HandleVars", label.c_str(), ValueAsUnsigned(value));
}

// Events are logged for tracing and have no other effect.
void Bm8563ControlHal::HandleEvent(const std::string& label, const Talon::COid& inst, const std::string& oldVal,
                                   const std::string& newVal, const Talon::CParam&) {
  m_Log.debug("%s label %s inst %s oldVal %s newVal %s", "HandleEvent", label.c_str(), inst.OidStr().c_str(),
              oldVal.c_str(), newVal.c_str());
}

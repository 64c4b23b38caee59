// PCA9500 EEPROM.
#include "CPca9500EeXIic.h"

#include <cstring>
#include <vector>

namespace {

// Stores one record in a 256-byte EEPROM as a two-byte length, high byte first, followed by the
// data. Writing erases the chip and then sends the record in pieces that respect its 4-byte pages,
// pausing after each piece; reading fetches the length and then that many bytes. Transfers go
// through the shared CIicCommunicator of the adapter, and pin 7 of the port object carries the
// state read and set by GetState() and SetState().
const unsigned long kSize = 256;
const unsigned long kPage = 4;
// With the two length bytes the largest record takes 255 bytes, which fits the 256 of the chip.
const unsigned long kMaxRecord = 253;

}  // namespace

// The port's address is derived from the EEPROM's: 0x50 gives 0x20. m_Iic is null if the adapter
// is refused, and the transfer methods then report failure.
CPca9500EeXIic::CPca9500EeXIic(unsigned short address, IicAdapter_e adapter)
    : m_State(EE_STATE_UNDETERMINED),
      m_Address(address),
      m_Adapter(adapter),
      m_Iic(CIicCommunicator::Instance(static_cast<unsigned short>(adapter))),
      m_Port(static_cast<unsigned char>(address - 0x30), static_cast<unsigned char>(adapter)),
      m_Sleep(Pause::Sleep) {}

CPca9500EeXIic::~CPca9500EeXIic() {
  // Releasing without having obtained the object would take away another holder's use.
  if (m_Iic) CIicCommunicator::ReleaseInstance(static_cast<unsigned short>(m_Adapter));
}

int CPca9500EeXIic::ReadByte(unsigned long offset) {
  if (!m_Iic) return -1;
  return m_Iic->IicSmbusReadByteData(static_cast<unsigned char>(m_Address), static_cast<unsigned char>(offset));
}

bool CPca9500EeXIic::WriteByte(unsigned long offset, unsigned char value) {
  if (!m_Iic) return false;
  int rc = m_Iic->IicSmbusWriteByteData(static_cast<unsigned char>(m_Address), static_cast<unsigned char>(offset),
                                        value);
  m_Sleep(10);  // the EEPROM's write time
  return rc >= 0;
}

int CPca9500EeXIic::ReadBlockBytes(unsigned long offset, unsigned char* buffer, unsigned long length) {
  // Testing offset first keeps kSize - offset from wrapping below zero. Offset 250 with length 10
  // is refused, as only 6 bytes remain.
  if (!m_Iic || offset > kSize || length > kSize - offset) return -3;
  // Sending the offset alone sets the chip's internal address; the receive below then reads on
  // from there.
  if (m_Iic->IicSmbusWriteByte(static_cast<unsigned char>(m_Address), static_cast<unsigned char>(offset)) < 0)
    return -3;
  m_Sleep(5);
  long n = m_Iic->IicMasterRecv(static_cast<unsigned char>(m_Address), buffer, static_cast<long>(length));
  return n == static_cast<long>(length) ? 0 : -2;
}

// Sends the offset and up to 4 data bytes as one message. The caller must keep them inside one
// page. The pause grows with the count and follows a failed send too.
bool CPca9500EeXIic::PageWrite(unsigned long offset, const unsigned char* data, unsigned long count) {
  if (!m_Iic || count < 1 || count > kPage || !data) return false;
  unsigned char frame[kPage + 1];
  frame[0] = static_cast<unsigned char>(offset);
  std::memcpy(frame + 1, data, count);
  long n = m_Iic->IicMasterSend(static_cast<unsigned char>(m_Address), frame, static_cast<long>(count + 1));
  m_Sleep(static_cast<unsigned int>(4 * count));
  return n == static_cast<long>(count + 1);
}

// Returns the number of bytes written, or -2 if any page failed; later pages are still attempted.
int CPca9500EeXIic::WriteBlockBytes(unsigned long offset, const unsigned char* data, unsigned long length) {
  if (offset > kSize || length > kSize - offset) return -1;
  if (length && !data) return -1;
  bool allWritten = true;
  unsigned long done = 0;
  while (done < length) {
    // Each write stays inside one page of the chip, which would wrap a longer one.
    unsigned long at = offset + done;
    // Offset 6 with length 7 gives pieces of 2 bytes at 6, 4 at 8 and 1 at 12.
    unsigned long count = kPage - at % kPage;
    if (count > length - done) count = length - done;
    if (!PageWrite(at, data + done, count)) allWritten = false;
    done += count;
  }
  return allWritten ? static_cast<int>(done) : -2;
}

bool CPca9500EeXIic::EraseMemory() {
  static const unsigned char erased[kPage] = {0xFF, 0xFF, 0xFF, 0xFF};
  bool allWritten = true;
  for (unsigned long offset = 0; offset < kSize; offset += kPage)
    if (!PageWrite(offset, erased, kPage)) allWritten = false;
  return allWritten;
}

// Three data bytes 0A 0B 0C are stored as 00 03 0A 0B 0C. True needs the erase and both writes to
// succeed; a failed erase does not stop the writes.
bool CPca9500EeXIic::WriteMemory(unsigned long length, const unsigned char* data) {
  if (length > kMaxRecord || (length && !data)) return false;
  bool erased = EraseMemory();
  std::vector<unsigned char> record(length + 2);
  record[0] = static_cast<unsigned char>(length >> 8);
  record[1] = static_cast<unsigned char>(length);
  if (length) std::memcpy(&record[2], data, length);
  int expected = static_cast<int>(record.size());
  int first = WriteBlockBytes(0, record.data(), record.size());
  // The record is written twice, as the boards have always been written.
  int second = first != 0 ? WriteBlockBytes(0, record.data(), record.size()) : 0;
  return erased && first == expected && second == expected;
}

unsigned int CPca9500EeXIic::ReadMemory(unsigned char** out) {
  if (!out) return 0;
  // *out must be null or an array from new[], since the old one is freed here. On success the
  // caller owns the new array.
  delete[] * out;
  *out = nullptr;
  int high = ReadByte(0);
  int low = ReadByte(1);
  if (high < 0 || low < 0) return 0;
  unsigned int length = static_cast<unsigned int>(high) * 256 + static_cast<unsigned int>(low);
  // An erased chip reads FF FF, so the result is 65535 while *out stays null. Check the range
  // before using the buffer.
  if (length < 1 || length > 255) return length;  // callers accept 1 to 253 only
  unsigned char* buffer = new unsigned char[length + 1];
  if (ReadBlockBytes(2, buffer, length) != 0) {
    delete[] buffer;
    return 0;
  }
  // The extra byte ends the data with a zero, not counted in the returned length.
  buffer[length] = 0;
  *out = buffer;
  return length;
}

CPca9500Ee::EeState_e CPca9500EeXIic::GetState() {
  CIoExpander::GpioState_e pin = CIoExpander::GPIO_LOW;
  if (!m_Port.GetGPIO(CIoExpander::GPIO_7, pin))
    m_State = EE_STATE_UNDETERMINED;
  else
    m_State = pin == CIoExpander::GPIO_LOW ? EE_STATE_LOW : EE_STATE_HIGH;
  return m_State;
}

// Any state other than high or low returns false without touching the pin, though m_State has
// already been changed.
bool CPca9500EeXIic::SetState(EeState_e state) {
  m_State = state;
  if (state == EE_STATE_HIGH) return m_Port.SetGPIO(CIoExpander::GPIO_7, CIoExpander::GPIO_HIGH);
  if (state == EE_STATE_LOW) return m_Port.SetGPIO(CIoExpander::GPIO_7, CIoExpander::GPIO_LOW);
  return false;
}

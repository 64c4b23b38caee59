// The panel command set over the panel link. See FpControl.h for threads and locking.
#include "panel/FpControl.h"

#include "CMutexLock.h"

#include <cstdint>
#include <cstring>

namespace FP {

namespace {

// Turns panel operations into single-letter commands and panel reports into subscriber calls.
// Setters build a small payload and pass it through Send, while getters wait for an answer up to a
// timeout and decode it, returning zero or an empty string when it is too short. Pushed reports
// come back through handlers registered with the adapter, one opcode at a time. Temperature, fan
// and init reports copy their delegate under its own lock and call the copy after releasing it, so
// a subscriber may subscribe or clear from inside its callback.
const unsigned char OP_SLOT_ID = 'A';
const unsigned char OP_BRIGHTNESS = 'B';
const unsigned char OP_TEMPERATURE = 'C';
const unsigned char OP_SLOT_VOLTAGE = 'D';
const unsigned char OP_FAN_STATE = 'E';
const unsigned char OP_FAN1 = 'F';
const unsigned char OP_FAN2 = 'G';
const unsigned char OP_FAN3 = 'H';
const unsigned char OP_DISPLAY_INFO = 'I';
const unsigned char OP_KEY = 'K';
const unsigned char OP_LED = 'L';
const unsigned char OP_PUSH_STATUS = 'P';
const unsigned char OP_INVERT = 'R';
const unsigned char OP_TEXT = 'T';
const unsigned char OP_UNIT_STATUS = 'U';
const unsigned char OP_VERSION = 'V';
const unsigned char OP_COLUMN = 'X';
const unsigned char OP_ROW = 'Y';
const unsigned char OP_CLEAR = '0';
const unsigned char OP_INIT = 'i';

// Room for any record of the command set, tags included, zeroed.
struct RecordBuffer_t
{
    // Zeroing matters because setters fill only some fields of a record and send the rest as they
    // are.
    RecordBuffer_t() { std::memset(bytes, 0, sizeof(bytes)); }
    template <typename R>
    R& As()
    {
        // Stops the build if a record type outgrows the buffer, since As() would otherwise reach
        // past its end.
        static_assert(sizeof(R) <= sizeof(bytes), "record buffer too small");
        return *reinterpret_cast<R*>(bytes);
    }
    unsigned char bytes[16];
};

// A record read from a payload long enough for it; false for a shorter payload.
template <typename R>
bool ReadRecord(const XP::CSlice<unsigned char>& payload, RecordBuffer_t& buffer)
{
    // The wire length comes from GetByteLength(), not sizeof, which may include padding. A longer
    // payload is accepted and its extra bytes are ignored.
    if (payload.GetSize() < R::GetByteLength())
        return false;
    std::memcpy(buffer.bytes, payload.GetBegin(), R::GetByteLength());
    return true;
}

typedef XP::CFunctor<void(Key_e, KeyState_e)> KeySubscriber_t;

// Lets one KeySubscriber_t run a whole KeyDelegate_t. The target arrives untyped, so the cast must
// match the type that SetKeyPressHandler stores.
void CallKeyDelegate(const void* target, Key_e key, KeyState_e state)
{
    (*static_cast<const FpControl::KeyDelegate_t*>(target))(key, state);
}

} // namespace

FpControl::FpControl(IFpAdapter& adapter)
    : m_Logger(log4cpp::Category::getInstance("fpcontrol")),
      m_Adapter(adapter),
      m_TemperatureDelegate(),
      m_FanDelegate(),
      m_KeySubscribers(),
      m_InitDelegate(),
      m_TemperatureLock(),
      m_FanLock(),
      m_InitLock()
{
}

FpControl::~FpControl() {}

// The const_cast is there because the slice takes a mutable pointer. Callers pass locals and
// parameters, so the payload bytes are valid only until this call returns.
void FpControl::Send(unsigned char op, const unsigned char* payload, unsigned int size)
{
    m_Adapter.SendCommand(op, XP::CSlice<unsigned char>(const_cast<unsigned char*>(payload), size));
}

void FpControl::SetLed(Led_e led, bool on)
{
    RecordBuffer_t buffer;
    Led_t& record = buffer.As<Led_t>();
    record.led = static_cast<unsigned>(led);
    // The field holds 1 for on and 2 for off, so off is not the zero of an untouched record.
    // InvertFont uses the same pair.
    record.state = on ? 1u : 2u;
    Send(OP_LED, buffer.bytes, Led_t::GetByteLength());
}

void FpControl::SetUnitStatus(UnitStatus_e status)
{
    const unsigned char value = static_cast<unsigned char>(status & 0xFF);
    Send(OP_UNIT_STATUS, &value, 1);
}

void FpControl::ClearDisplay()
{
    Send(OP_CLEAR, nullptr, 0);
}

// Column and row go out before the text, which carries no position of its own. With invert set,
// the font is switched before the text and switched back after it, so the call ends with the font
// not inverted, whatever it was before.
void FpControl::DisplayText(const std::string& text, unsigned char column, unsigned char row, bool invert)
{
    if (invert)
        InvertFont(true);
    Send(OP_COLUMN, &column, 1);
    Send(OP_ROW, &row, 1);
    Send(OP_TEXT, reinterpret_cast<const unsigned char*>(text.data()), static_cast<unsigned int>(text.size()));
    if (invert)
        InvertFont(false);
}

void FpControl::SetBrightness(unsigned char brightness)
{
    Send(OP_BRIGHTNESS, &brightness, 1);
}

void FpControl::SetOpenGearFanState(bool on)
{
    const unsigned char value = on ? 1 : 0;
    Send(OP_FAN_STATE, &value, 1);
}

void FpControl::InvertFont(bool invert)
{
    RecordBuffer_t buffer;
    buffer.As<InvertFont_t>().invert = invert ? 1u : 2u;
    Send(OP_INVERT, buffer.bytes, InvertFont_t::GetByteLength());
}

unsigned int FpControl::GetOpenGearSlotId()
{
    const XP::CSlice<unsigned char> answer =
        m_Adapter.SendRequest(OP_SLOT_ID, XP::CSlice<unsigned char>(), REQUEST_TIMEOUT_MS);
    // Indexing an empty answer would read out of range, so a missing reply is logged and reported
    // as slot 0.
    if (answer.GetSize() == 0) {
        m_Logger.error("Failed to read Open Gear Slot Id.");
        return 0;
    }
    return answer[0];
}

float FpControl::GetOpenGearSlotVoltage()
{
    const XP::CSlice<unsigned char> answer =
        m_Adapter.SendRequest(OP_SLOT_VOLTAGE, XP::CSlice<unsigned char>(), REQUEST_TIMEOUT_MS);
    if (answer.GetSize() < 4) {
        m_Logger.error("Failed to read Open Gear Slot Voltage.");
        return 0.0f;
    }
    // The four bytes are a float with the most significant byte first, and shifting them together
    // gives the same result on any host byte order. For example 41 40 00 00 becomes 0x41400000,
    // which is 12.0.
    const uint32_t bits = (static_cast<uint32_t>(answer[0]) << 24) | (static_cast<uint32_t>(answer[1]) << 16) |
                          (static_cast<uint32_t>(answer[2]) << 8) | static_cast<uint32_t>(answer[3]);
    float value = 0.0f;
    static_assert(sizeof(value) == sizeof(bits), "float is not 32 bits");
    // Copying the bits keeps the float's representation; a cast from the integer would convert its
    // numeric value instead, and a pointer cast would break the aliasing rules.
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

unsigned int FpControl::GetDisplayType()
{
    const XP::CSlice<unsigned char> answer =
        m_Adapter.SendRequest(OP_DISPLAY_INFO, XP::CSlice<unsigned char>(), REQUEST_TIMEOUT_MS);
    // The record is decoded from a local copy, so the answer's alignment does not matter.
    RecordBuffer_t buffer;
    if (!ReadRecord<DisplayInfo_t>(answer, buffer)) {
        m_Logger.error("%s() Failed to receive a response.", "GetDisplayType");
        return 0;
    }
    return buffer.As<DisplayInfo_t>().displayType;
}

std::string FpControl::GetVersion()
{
    const XP::CSlice<unsigned char> answer =
        m_Adapter.SendRequest(OP_VERSION, XP::CSlice<unsigned char>(), REQUEST_TIMEOUT_MS);
    if (answer.GetSize() == 0) {
        m_Logger.error("%s() Failed to receive a response.", "GetVersion");
        return std::string();
    }
    const char* begin = reinterpret_cast<const char*>(answer.GetBegin());
    // The text ends at the first zero byte if there is one, otherwise at the end of the answer, so
    // a reply without a terminator is not read past its size. The bytes 31 2E 32 00 FF give "1.2".
    const void* zero = std::memchr(begin, 0, answer.GetSize());
    const size_t length = zero ? static_cast<const char*>(zero) - begin : answer.GetSize();
    return std::string(begin, length);
}

// Replaces the whole subscription instead of adding to it: the old push is stopped and earlier
// temperature and fan subscribers are dropped first. Both argument checks come before that, so a
// call with interval 0, or with neither temperature nor fans, leaves the running subscription as
// it was.
void FpControl::SubscribeToStatusUpdates(unsigned char interval, bool temperature, const std::vector<Fan_e>& fans,
                                         TemperatureDelegate_t temperatureSubscribers, FanDelegate_t fanSubscribers)
{
    if (interval == 0)
        return;
    if (!temperature && fans.empty())
        return;
    UnsubscribeFromStatusUpdates();

    RecordBuffer_t buffer;
    PushStatus_t& record = buffer.As<PushStatus_t>();
    record.interval = interval;
    if (!fans.empty()) {
        {
            // The lock covers only the delegate change and is released before the adapter is
            // called.
            XP::CMutexLock lock(m_FanLock);
            m_FanDelegate += fanSubscribers;
        }
        // One delegate serves all fans, with the fan number passed as an argument; the loop only
        // picks which fans are reported. A fan listed twice sets the same flag and handler again,
        // and an unknown value is skipped.
        for (std::vector<Fan_e>::const_iterator it = fans.begin(); it != fans.end(); ++it) {
            switch (*it) {
            case FAN_1:
                record.data->fan1 = 1;
                m_Adapter.SetResponseHandler(
                    OP_FAN1, XP::INTERNAL::GetFunctorFactory(&FpControl::HandleFan1Speed)
                                 .Bind<&FpControl::HandleFan1Speed>(this));
                break;
            case FAN_2:
                record.data->fan2 = 1;
                m_Adapter.SetResponseHandler(
                    OP_FAN2, XP::INTERNAL::GetFunctorFactory(&FpControl::HandleFan2Speed)
                                 .Bind<&FpControl::HandleFan2Speed>(this));
                break;
            case FAN_3:
                record.data->fan3 = 1;
                m_Adapter.SetResponseHandler(
                    OP_FAN3, XP::INTERNAL::GetFunctorFactory(&FpControl::HandleFan3Speed)
                                 .Bind<&FpControl::HandleFan3Speed>(this));
                break;
            default:
                break;
            }
        }
    }
    if (temperature) {
        {
            XP::CMutexLock lock(m_TemperatureLock);
            m_TemperatureDelegate += temperatureSubscribers;
        }
        record.data->temperature = 1;
        m_Adapter.SetResponseHandler(OP_TEMPERATURE, XP::INTERNAL::GetFunctorFactory(&FpControl::HandleTemperature)
                                                         .Bind<&FpControl::HandleTemperature>(this));
    }
    // The request goes last, so subscribers and handlers are in place before the panel is asked to
    // start reporting.
    Send(OP_PUSH_STATUS, buffer.bytes, PushStatus_t::GetByteLength());
    m_Logger.debug("%s() done", "SubscribeToStatusUpdates");
}

void FpControl::UnsubscribeFromStatusUpdates()
{
    // Here the payload is a single zero byte, not a full PushStatus_t record. Zero is also the
    // interval that SubscribeToStatusUpdates refuses, so a subscription cannot be mistaken for a
    // stop.
    const unsigned char stop = 0;
    Send(OP_PUSH_STATUS, &stop, 1);
    {
        XP::CMutexLock lock(m_TemperatureLock);
        // Subtracting the delegate from itself removes all its subscribers. The adapter handlers
        // stay registered, so a report that arrives late still reaches HandleTemperature or
        // HandleFanSpeed.
        m_TemperatureDelegate -= m_TemperatureDelegate;
    }
    {
        XP::CMutexLock lock(m_FanLock);
        m_FanDelegate -= m_FanDelegate;
    }
    m_Logger.debug("%s() done", "UnsubscribeFromStatusUpdates");
}

// Adds to the earlier key subscribers. The entry joins the list before the adapter handler is set,
// so the first report already finds it.
void FpControl::SetKeyPressHandler(KeyDelegate_t subscribers)
{
    // The given subscribers join as one entry that owns their delegate; they run after the
    // earlier subscribers and in their own delegate's order.
    m_KeySubscribers.Subscribe(
        KeySubscriber_t(&CallKeyDelegate, XP::CSharedPtr<KeyDelegate_t>(new KeyDelegate_t(subscribers))));
    m_Adapter.SetResponseHandler(OP_KEY, XP::INTERNAL::GetFunctorFactory(&FpControl::HandleKeyPress)
                                             .Bind<&FpControl::HandleKeyPress>(this));
}

// Drops every key subscriber, not just those of one caller, and leaves the adapter handler
// registered.
void FpControl::ClearKeyPressHandler()
{
    m_KeySubscribers.Clear();
}

// Repeated calls add subscribers, while the adapter handler is simply set again to the same
// method.
void FpControl::SetInitHandler(InitDelegate_t subscribers)
{
    {
        XP::CMutexLock lock(m_InitLock);
        m_InitDelegate += subscribers;
    }
    m_Adapter.SetResponseHandler(OP_INIT, XP::INTERNAL::GetFunctorFactory(&FpControl::HandleFpInit)
                                              .Bind<&FpControl::HandleFpInit>(this));
}

void FpControl::ClearInitHandler()
{
    XP::CMutexLock lock(m_InitLock);
    m_InitDelegate -= m_InitDelegate;
}

void FpControl::HandleTemperature(const XP::CSlice<unsigned char>& payload)
{
    RecordBuffer_t buffer;
    if (!ReadRecord<Temperature_t>(payload, buffer))
        return;
    // Going through unsigned short keeps the low 16 bits, which are then read as signed: 0xFFF6
    // becomes -10.
    const short value = static_cast<short>(static_cast<unsigned short>(buffer.As<Temperature_t>().temperature));
    TemperatureDelegate_t subscribers;
    {
        XP::CMutexLock lock(m_TemperatureLock);
        subscribers = m_TemperatureDelegate;
    }
    subscribers(value);
}

// Shared by the three per-fan handlers. Each is registered for its own opcode because the payload
// is read for the speed only; the opcode is what tells the fans apart.
void FpControl::HandleFanSpeed(Fan_e fan, const XP::CSlice<unsigned char>& payload)
{
    RecordBuffer_t buffer;
    if (!ReadRecord<FanSpeed_t>(payload, buffer))
        return;
    const unsigned short speed = static_cast<unsigned short>(buffer.As<FanSpeed_t>().speed);
    FanDelegate_t subscribers;
    {
        XP::CMutexLock lock(m_FanLock);
        subscribers = m_FanDelegate;
    }
    subscribers(fan, speed);
}

void FpControl::HandleFan1Speed(const XP::CSlice<unsigned char>& payload)
{
    HandleFanSpeed(FAN_1, payload);
}

void FpControl::HandleFan2Speed(const XP::CSlice<unsigned char>& payload)
{
    HandleFanSpeed(FAN_2, payload);
}

void FpControl::HandleFan3Speed(const XP::CSlice<unsigned char>& payload)
{
    HandleFanSpeed(FAN_3, payload);
}

void FpControl::HandleKeyPress(const XP::CSlice<unsigned char>& payload)
{
    // A report needs two bytes, the key and then its state. A shorter one is ignored, so
    // payload[1] is never read out of range.
    if (payload.GetSize() < 2)
        return;
    const Key_e key = static_cast<Key_e>(payload[0]);
    const KeyState_e state = static_cast<KeyState_e>(payload[1]);
    m_KeySubscribers(key, state);
}

void FpControl::HandleFpInit(const XP::CSlice<unsigned char>&)
{
    // The payload is not used; the arrival of the report is itself the event.
    InitDelegate_t subscribers;
    {
        XP::CMutexLock lock(m_InitLock);
        subscribers = m_InitDelegate;
    }
    subscribers();
}

} // namespace FP

// The panel command set: LEDs, unit status, text, brightness, inverse font, the frame fan,
// the four questions to the panel, status pushes and the panel's own messages (keys, its
// start).
//
// Threads: public operations on callers' threads; the handlers, and so every subscriber,
// on the link's read thread. Each delegate has a lock of its own, held only to change it
// or to copy it; subscribers are called on the copy without a lock and must not send
// requests. The key subscribers are a quiescent list instead: once ClearKeyPressHandler
// returns, no key report is being delivered to them (unless it is called from inside one),
// so a subscriber may be destroyed at once. The handlers registered on the link stay for the link's life: stop the link
// (FpAdapter::Stop) before destroying the command set.
#pragma once

#include "panel/FpTypes.h"
#include "panel/IFpAdapter.h"

#include "CDelegate.h"
#include "CMutex.h"
#include "CSubscriberList.h"

#include <log4cpp/Category.hh>
#include <string>
#include <vector>

namespace FP {

class FpControl
{
public:
    enum Led_e : int
    {
        LED_UID = 1,
        LED_INPUT = 2,
        LED_ERROR = 3
    };
    enum Fan_e : int
    {
        FAN_1 = 0,
        FAN_2 = 1,
        FAN_3 = 2
    };
    // The byte's meaning is the panel firmware's; no part of the system sets it.
    enum UnitStatus_e : int
    {
        UNIT_STATUS_OK = 0,
        UNIT_STATUS_WARNING = 1,
        UNIT_STATUS_ERROR = 2
    };

    typedef XP::CDelegate<void(short)> TemperatureDelegate_t;
    typedef XP::CDelegate<void(Fan_e, unsigned short)> FanDelegate_t;
    typedef XP::CDelegate<void(Key_e, KeyState_e)> KeyDelegate_t;
    typedef XP::CDelegate<void()> InitDelegate_t;

    static const unsigned int REQUEST_TIMEOUT_MS = 1000;

    explicit FpControl(IFpAdapter& adapter);
    ~FpControl();

    FpControl(const FpControl&) = delete;
    FpControl& operator=(const FpControl&) = delete;

    void SetLed(Led_e led, bool on);
    void SetUnitStatus(UnitStatus_e status);
    void ClearDisplay();
    void DisplayText(const std::string& text, unsigned char column, unsigned char row, bool invert);
    void SetBrightness(unsigned char brightness);
    void SetOpenGearFanState(bool on);
    void InvertFont(bool invert);

    unsigned int GetOpenGearSlotId();
    float GetOpenGearSlotVoltage();
    unsigned int GetDisplayType();
    std::string GetVersion();

    void SubscribeToStatusUpdates(unsigned char interval, bool temperature, const std::vector<Fan_e>& fans,
                                  TemperatureDelegate_t temperatureSubscribers, FanDelegate_t fanSubscribers);
    void UnsubscribeFromStatusUpdates();

    void SetKeyPressHandler(KeyDelegate_t subscribers);
    // Returns once no delivery to the removed subscribers runs (from inside one: at once).
    void ClearKeyPressHandler();
    void SetInitHandler(InitDelegate_t subscribers);
    void ClearInitHandler();

    // Link handlers, on the read thread. Payloads shorter than their record are ignored.
    void HandleTemperature(const XP::CSlice<unsigned char>& payload);
    void HandleFan1Speed(const XP::CSlice<unsigned char>& payload);
    void HandleFan2Speed(const XP::CSlice<unsigned char>& payload);
    void HandleFan3Speed(const XP::CSlice<unsigned char>& payload);
    void HandleKeyPress(const XP::CSlice<unsigned char>& payload);
    void HandleFpInit(const XP::CSlice<unsigned char>& payload);

private:
    void Send(unsigned char op, const unsigned char* payload, unsigned int size);
    void HandleFanSpeed(Fan_e fan, const XP::CSlice<unsigned char>& payload);

    log4cpp::Category& m_Logger;
    IFpAdapter& m_Adapter;
    TemperatureDelegate_t m_TemperatureDelegate;
    FanDelegate_t m_FanDelegate;
    XP::CSubscriberList<void(Key_e, KeyState_e)> m_KeySubscribers;
    InitDelegate_t m_InitDelegate;
    XP::CMutex m_TemperatureLock;
    XP::CMutex m_FanLock;
    XP::CMutex m_InitLock;
};

} // namespace FP

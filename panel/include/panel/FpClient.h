// The menu framework's one road to the server framework's database: a wrapper of a
// framework client that the menu program creates, acting always as the user "talon.fp",
// with variables addressed by name and instance text. It also owns a wake-up timer
// ("XP-CWakeUpTimer") for the menu program's polling.
//
// A failed read gives an empty value; each call is bounded by the client's time limit.
// Threads: no lock of its own; the framework client may be called from any thread (a
// thread calls Attach first and Detach when done). Timer callbacks run on the timer thread.
#pragma once

#include "talon/CParam.h"
#include "talon/CRet.h"
#include "talon/CTxn.h"

#include "CWakeUpTimer.h"

#include <log4cpp/Category.hh>
#include <string>

namespace Talon {
class CTalonClient;
class COid;
class IManagedEventSink;
} // namespace Talon

namespace FP {

extern const char* const FP_USERNAME; // "talon.fp"

class FpClient
{
public:
    // client must outlive the wrapper.
    explicit FpClient(Talon::CTalonClient* client);
    // Destroys the timer (joining its thread) only.
    virtual ~FpClient();

    FpClient(const FpClient&) = delete;
    FpClient& operator=(const FpClient&) = delete;

    void Attach();
    void Detach();

    // False, and nothing sent, for an empty name or instance; otherwise true, whatever the
    // server answers.
    bool SendData(const std::string& name, const std::string& instance, const std::string& value);
    // The server's verdict, and its message.
    bool SendDataWait(const std::string& name, const std::string& instance, const std::string& value);
    std::string SendDataWaitMsg(const std::string& name, const std::string& instance, const std::string& value);
    Talon::CRet SendOp(const std::string& user, const std::string& name, const Talon::COid& instance,
                       const std::string& value);
    Talon::CRet SendTxn(const std::string& user, const Talon::CTxn& txn);

    // The value's text; empty for an empty name or instance (with a message on standard
    // output, nothing asked) and for a failed read.
    std::string GetData(const std::string& name, const std::string& instance);
    std::string GetData(char* name, const char* instance);
    // The rows of the group or list name, from instance ".0", no row limit.
    Talon::CParam GetGroups(const std::string& name);
    Talon::CRet GetVars(const std::string& user, const Talon::CParam& filter);
    Talon::CRet GetVarsByValue(const std::string& user, const Talon::CParam& filter, const std::string& value);
    Talon::CRet GetVal(const std::string& label, const std::string& instance);
    bool ExistsInDb(const std::string& label, const std::string& instance);

    // sink->HandleEvent runs (on the client's event thread) when the variable changes.
    void AddManagedEventHandler(const std::string& name, Talon::IManagedEventSink* sink, const std::string& instance);
    // Once it returns, the sink is not called again (unless called from HandleEvent itself).
    void RemoveManagedEventHandler(const std::string& name, Talon::IManagedEventSink* sink,
                                   const std::string& instance);

    Talon::CTalonClient* GetClientObject() const { return m_Client; }
    std::string GetUnitDbInstance() const { return "0"; }
    XP::CWakeUpTimer& GetWakeUpTimer() { return m_Timer; }

private:
    std::string Read(const std::string& name, const std::string& instance, const char* errorFormat);

    Talon::CTalonClient* m_Client; // not owned
    XP::CWakeUpTimer m_Timer;
    log4cpp::Category& m_Logger;
};

} // namespace FP

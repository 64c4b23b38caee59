// The menu framework's client of the server framework. See FpClient.h.
#include "panel/FpClient.h"

#include "talon/COid.h"
#include "talon/CTalonClient.h"

#include "CThread.h"

#include <cstdio>

namespace FP {

// Forwards reads, writes and event subscriptions to a Talon client held by pointer. The string
// reads and writes run under the fixed user name below, while the calls that take a user pass it
// on unchanged. The pointer is tested before it is used, so a null client gives a failed result,
// an empty value or no action. The string reads meet in Read and the string writes in SendOp, so a
// change to either reaches all of their callers.
const char* const FP_USERNAME = "talon.fp";

namespace {

// Stands in for the reply when there is no client, so callers that test Success() treat that case
// like any other failed operation.
Talon::CRet NoClient()
{
    return Talon::CRet("no framework client", false);
}

} // namespace

FpClient::FpClient(Talon::CTalonClient* client)
    : m_Client(client), m_Timer(XP::CThread::GetPriority()), m_Logger(log4cpp::Category::getInstance("fp.client"))
{
}

FpClient::~FpClient() {}

void FpClient::Attach()
{
    if (m_Client)
        m_Client->AttachThread();
}

void FpClient::Detach()
{
    if (m_Client)
        m_Client->DetachThread();
}

// True means only that both names were non-empty and the operation was handed to SendOp, whose
// result is dropped here. Use SendDataWait when the outcome matters.
bool FpClient::SendData(const std::string& name, const std::string& instance, const std::string& value)
{
    if (name.empty() || instance.empty()) {
        m_Logger.debug("SendData Error: %s, Instance: %s", name.c_str(), instance.c_str());
        return false;
    }
    SendOp(FP_USERNAME, name, Talon::COid(instance), value);
    return true;
}

bool FpClient::SendDataWait(const std::string& name, const std::string& instance, const std::string& value)
{
    return SendOp(FP_USERNAME, name, Talon::COid(instance), value).Success();
}

// Returns the reply's message on success and failure alike, so the text alone does not tell
// whether the operation worked.
std::string FpClient::SendDataWaitMsg(const std::string& name, const std::string& instance, const std::string& value)
{
    return SendOp(FP_USERNAME, name, Talon::COid(instance), value).Msg();
}

Talon::CRet FpClient::SendOp(const std::string& user, const std::string& name, const Talon::COid& instance,
                             const std::string& value)
{
    if (!m_Client)
        return NoClient();
    return m_Client->SendOp(user, name, instance, value);
}

Talon::CRet FpClient::SendTxn(const std::string& user, const Talon::CTxn& txn)
{
    if (!m_Client)
        return NoClient();
    return m_Client->SendTxn(user, txn);
}

// The format goes straight to printf, so it must hold exactly two %s, for the name and then the
// instance. An empty name, a null client and a failed read all give an empty string, which a
// caller cannot tell from an empty stored value.
std::string FpClient::Read(const std::string& name, const std::string& instance, const char* errorFormat)
{
    if (name.empty() || instance.empty()) {
        std::printf(errorFormat, name.c_str(), instance.c_str());
        std::fflush(stdout);
        return std::string();
    }
    if (!m_Client)
        return std::string();
    const Talon::CRet answer = m_Client->ReadVar(FP_USERNAME, name, Talon::COid(instance), true);
    if (!answer.Success())
        return std::string();
    return answer.Val().ToString(std::string());
}

std::string FpClient::GetData(const std::string& name, const std::string& instance)
{
    return Read(name, instance, "GetData Error2: Name: %s, Instance: %s\n");
}

std::string FpClient::GetData(char* name, const char* instance)
{
    // A std::string must not be built from a null pointer, so null becomes empty here and Read
    // then reports it and returns.
    return Read(name ? name : "", instance ? instance : "", "GetData Error1: Name: %s, Instance: %s\n");
}

Talon::CParam FpClient::GetGroups(const std::string& name)
{
    if (!m_Client)
        return Talon::CParam();
    // The filter is a list, so the single name is wrapped as its one entry.
    Talon::CParam filter(Talon::PARAM_LIST);
    filter.AddParam(Talon::CParam(name));
    return m_Client->ReadGroups(FP_USERNAME, filter, Talon::COid(".0"), 0).Val();
}

Talon::CRet FpClient::GetVars(const std::string& user, const Talon::CParam& filter)
{
    if (!m_Client)
        return NoClient();
    return m_Client->ReadVars(user, filter);
}

Talon::CRet FpClient::GetVarsByValue(const std::string& user, const Talon::CParam& filter, const std::string& value)
{
    if (!m_Client)
        return NoClient();
    return m_Client->ReadVarsByValue(user, filter, value);
}

Talon::CRet FpClient::GetVal(const std::string& label, const std::string& instance)
{
    if (!m_Client)
        return NoClient();
    return m_Client->ReadValue(label, instance);
}

// Existence is judged by whether the value can be read, so a null client also answers false.
bool FpClient::ExistsInDb(const std::string& label, const std::string& instance)
{
    return GetVal(label, instance).Success();
}

void FpClient::AddManagedEventHandler(const std::string& name, Talon::IManagedEventSink* sink,
                                      const std::string& instance)
{
    if (m_Client)
        m_Client->AddManagedEventHandler(name, sink, instance);
}

void FpClient::RemoveManagedEventHandler(const std::string& name, Talon::IManagedEventSink* sink,
                                         const std::string& instance)
{
    if (m_Client)
        m_Client->RemoveManagedEventHandler(name, sink, instance);
}

} // namespace FP

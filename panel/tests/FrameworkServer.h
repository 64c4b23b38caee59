// Test fixture: an in-process framework server on a temporary path root, holding a small
// data model of the menu tests (group "FpTest", instance ".0"), and clients on its socket.
// The path root is process-wide: one server at a time.
#pragma once

#include "panel/FpClient.h"
#include "sysenv/SysPath.h"
#include "talon/COpS.h"
#include "talon/CServerDataEngine.h"
#include "talon/CServerOpts.h"
#include "talon/CTalonClient.h"
#include "talon/CTalonServer.h"
#include "talon/CTxnS.h"
#include "talon/CValidator.h"
#include "talon/CValidatorCreator.h"
#include "talon/CVarSpecFactory.h"
#include "talon/ITalonHandler.h"
#include "talon/IManagedEventSink.h"

#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace PanelTest {

// Refuses names holding a space.
class NoSpacesV : public Talon::CValidator
{
public:
    // A false result refuses the write, and its text is what SendDataWaitMsg hands to the caller.
    // The space may stand anywhere in the value: "a b" is refused, "ab" passes.
    Talon::CRet ValidateOp(Talon::COpS& op, Talon::CTxnS&, const Talon::CParam&,
                           const Talon::CDataEngine&) const override
    {
        if (op.Value().ToString().find(' ') != std::string::npos)
            return Talon::CRet("Names may not hold spaces", false);
        return Talon::CRet(true);
    }
};

// Registers the validator and the variables once per process, however many servers the tests
// create.
inline void DeclareModel()
{
    // The initialiser of a static local runs on the first call only; later calls pass straight
    // through.
    static bool done = [] {
        // Has to exist before the model is loaded, since the model refers to the validator by this
        // name. Being static, it also lives on after the lambda returns.
        static Talon::CConcreteValidatorCreator<NoSpacesV> noSpaces("fptest.noSpaces");
        Talon::CParam model(R"({"groups": {"FpTest": {"kind": "group", "vars": {
          "fptTitle": {"kind": "status", "default": "Kestrel"},
          "fptName": {"kind": "setting", "default": "unit", "validator": "fptest.noSpaces"},
          "fptLevel": {"kind": "setting", "type": "int", "min": 0, "max": 100, "default": "5"},
          "fptMode": {"kind": "setting", "type": "int", "default": "1"},
          "fptAlpha": {"kind": "setting", "default": "alpha"},
          "fptBeta": {"kind": "setting", "default": "beta"},
          "fptStatus": {"kind": "status", "default": "ok"},
          "fptAddress": {"kind": "setting", "default": "192.168.1.10"},
          "fptChoice": {"kind": "setting", "default": "1"},
          "fptScaled": {"kind": "setting", "type": "int", "min": 0, "max": 500, "default": "125"},
          "fptLong": {"kind": "status",
                      "default": "a status text longer than any row of the panel, to be scrolled"}}}}})",
                            true);
        return Talon::CVarSpecFactory::LoadModel(model);
    }();
    (void)done;
}

class FrameworkServer
{
public:
    // Builds everything in dependency order: model, path root, options, server, group, and only
    // then the listening socket. Failures do not throw here but end up in Ok(), which a test has
    // to check before it uses the server.
    FrameworkServer()
    {
        DeclareModel();
        char tmpl[] = "/tmp/fpsXXXXXX";
        // mkdtemp fills in the X characters of the array in place, so the array is the path
        // afterwards. On failure the root is left empty, and the server is never started.
        m_Root = mkdtemp(tmpl) ? tmpl : "";
        // The root is set before the options and the server are created, so paths they look up
        // already fall under the temporary directory.
        SysEnv::SetRoot(m_Root);
        SysEnv::SetSimulated(true);
        m_Args = {"kestreld", "-f", "--socket", m_Root + "/talon.sock"};
        // Pointers are taken only after the argument list is complete. Adding to the list later
        // could move the strings and leave these pointers dangling.
        for (std::string& a : m_Args)
            m_Argv.push_back(&a[0]);
        // Ends the array with a null pointer as in main; the count passed on comes from m_Args and
        // leaves it out.
        m_Argv.push_back(nullptr);
        m_Opts.reset(new Talon::CServerOpts(static_cast<int>(m_Args.size()), m_Argv.data(), "", ""));
        m_Server.reset(new Talon::CTalonServer(*m_Opts, ""));
        // The instance is created before the server listens, so the first client to connect finds
        // its variables there.
        m_Server->GetDataEngine().CreateGroup("FpTest", Talon::COid(0), &m_Handler, Talon::CParam(), Talon::CParam(),
                                              Talon::CParam());
        // Evaluated left to right: without a directory the server is not started, and without a
        // started server it does not listen.
        m_Ok = !m_Root.empty() && m_Server->StartServer() && m_Server->StartListening();
    }
    ~FrameworkServer()
    {
        // The server goes first, while its root and socket directory still exist. Left to the
        // member destructors, it would run on after its files were deleted.
        m_Server.reset();
        SysEnv::SetRoot("");
        // With an error code remove_all reports a failure instead of throwing, which must not
        // happen in a destructor. Files that cannot be removed are left behind.
        std::error_code ec;
        if (!m_Root.empty())
            std::filesystem::remove_all(m_Root, ec);
    }

    bool Ok() const { return m_Ok; }
    const std::string& Root() const { return m_Root; }
    std::string Socket() const { return m_Server->GetSocketPath(); }
    Talon::CServerDataEngine& Engine() { return m_Server->GetDataEngine(); }
    // The server's own write of a variable of the model (as a status update would be).
    void Set(const std::string& label, const std::string& value)
    {
        Engine().UpdateVar(label, Talon::COid(0), value);
    }
    std::string Get(const std::string& label)
    {
        // Reads straight from the engine, past the socket and the client, so a test sees what the
        // server really stored.
        return Engine().GetVar(Talon::DB_AUTH_USER, label, Talon::COid(0)).Val().ToString();
    }

private:
    // Overrides nothing; the defaults of the interface are enough for a group that is only read
    // and written.
    struct Handler : Talon::ITalonHandler
    {
    };

    std::string m_Root;
    std::vector<std::string> m_Args;
    // Points into the strings of m_Args, so the two have to stay together and unchanged.
    std::vector<char*> m_Argv;
    std::unique_ptr<Talon::CServerOpts> m_Opts;
    Handler m_Handler;
    // Declared after the options and the handler it was given, so these outlive it in whichever
    // way it is destroyed.
    std::unique_ptr<Talon::CTalonServer> m_Server;
    bool m_Ok = false;
};

// A server and the menu's client on it ("talon.fp").
struct ServerAndClient
{
    // First member, because the client below needs its socket path, and last to be destroyed.
    FrameworkServer server;
    Talon::CTalonClient talon{"talon.fp", 10000, server.Socket()};
    FP::FpClient client{&talon};
};

// A change sink that records "label inst old->new by user" and lets a test wait.
class ChangeSink : public Talon::IManagedEventSink
{
public:
    // Called by the framework client, not by the test, hence the lock. The instance text brings
    // its own dot, so an entry reads "fptName.0 unit->panel by talon.fp".
    void HandleEvent(const std::string& label, const Talon::COid& inst, const std::string& oldVal,
                     const std::string& newVal, const Talon::CParam& extra) override
    {
        std::lock_guard<std::mutex> g(m_Lock);
        m_Seen.push_back(label + inst.OidStr() + " " + oldVal + "->" + newVal + " by " + extra["user"].ToString());
        m_Changed.notify_all();
    }
    // Counts all events since the sink was created, as Seen() removes none: after a second write,
    // wait for 2, not 1. Returns false if the time runs out first.
    bool WaitFor(std::size_t n, int ms = 10000)
    {
        std::unique_lock<std::mutex> l(m_Lock);
        return m_Changed.wait_for(l, std::chrono::milliseconds(ms), [&] { return m_Seen.size() >= n; });
    }
    std::vector<std::string> Seen()
    {
        std::lock_guard<std::mutex> g(m_Lock);
        return m_Seen;
    }

private:
    std::mutex m_Lock;
    std::condition_variable m_Changed;
    std::vector<std::string> m_Seen;
};

// Records the user and arguments of every virtual read and subscription.
class RecordingClient : public Talon::CTalonClient
{
public:
    // Acts as the same user as the client in ServerAndClient, so its writes show up as made by
    // "talon.fp".
    explicit RecordingClient(const std::string& socket) : Talon::CTalonClient("talon.fp", 10000, socket) {}

    // Records first and then passes the call on, here and in the overrides below, so a call that
    // the server refuses is still listed.
    Talon::CRet ReadValue(const std::string& label, const std::string& instance) override
    {
        Record("ReadValue " + label + " " + instance);
        // The class name in front is needed: a plain call would enter this override again without
        // end.
        return CTalonClient::ReadValue(label, instance);
    }
    Talon::CRet ReadVar(const std::string& user, const std::string& label, const Talon::COid& inst,
                        bool flag) override
    {
        Record("ReadVar " + user + " " + label + inst.OidStr() + (flag ? " true" : " false"));
        return CTalonClient::ReadVar(user, label, inst, flag);
    }
    Talon::CRet ReadGroups(const std::string& user, const Talon::CParam& filter, const Talon::COid& firstInst,
                           uint32_t maxRows) override
    {
        Record("ReadGroups " + user + " " + filter.Serialize() + " " + firstInst.OidStr() + " " +
               std::to_string(maxRows));
        return CTalonClient::ReadGroups(user, filter, firstInst, maxRows);
    }
    Talon::CRet ReadVars(const std::string& user, const Talon::CParam& filter) override
    {
        Record("ReadVars " + user + " " + filter.Serialize());
        return CTalonClient::ReadVars(user, filter);
    }
    Talon::CRet ReadVarsByValue(const std::string& user, const Talon::CParam& filter, const std::string& value) override
    {
        Record("ReadVarsByValue " + user + " " + filter.Serialize() + " " + value);
        return CTalonClient::ReadVarsByValue(user, filter, value);
    }
    void AddManagedEventHandler(const std::string& label, Talon::IManagedEventSink* sink,
                                const std::string& instance) override
    {
        Record("Add " + label + " " + instance);
        CTalonClient::AddManagedEventHandler(label, sink, instance);
    }
    void RemoveManagedEventHandler(const std::string& label, Talon::IManagedEventSink* sink,
                                   const std::string& instance) override
    {
        Record("Remove " + label + " " + instance);
        CTalonClient::RemoveManagedEventHandler(label, sink, instance);
    }

    // Returns the calls and empties the list in one step under the lock, so a call recorded
    // meanwhile lands in either this result or the next.
    std::vector<std::string> Take()
    {
        std::lock_guard<std::mutex> g(m_Lock);
        std::vector<std::string> out;
        out.swap(m_Calls);
        return out;
    }

private:
    void Record(const std::string& call)
    {
        std::lock_guard<std::mutex> g(m_Lock);
        m_Calls.push_back(call);
    }
    std::mutex m_Lock;
    std::vector<std::string> m_Calls;
};

} // namespace PanelTest

// AvModel: the A/V SoC of the simulated board as the controller sees it over the link. It
// speaks the protocol and nothing else: it announces itself (version, then ready), queues
// Set operations and applies the batch at each TransactionEnd, answers the ready check
// (op 7) and the status clear (op 8), and once status reporting is on (op 4 = 1) sends a
// few reported items with fixed values and a heartbeat every 2000 ms. Like the SoC it takes
// upgrade packages on its receiver (plover's, see HisiReceiveUpgradeFile.h) and installs
// "/cache/update.zip" through the A/V library's system_upgrade on op 6 = 1, then restarts
// (version and ready again, reporting off).
//
// Files under its root (KESTREL_ROOT):
//   /system/vendor/etc/version   "version=<text>" (default "unknown")
//   /var/run/avmodel.ops         every received operation ("rx <type> <op id> <index> <data>",
//                                hex, "-" when empty), each applied batch ("applied <n>
//                                <op id>:<index>:<data> ...") and each command taken
//   /var/run/avmodel.fifo        commands, one per line:
//     item <op id> <index> <hex data>   a Set operation of the SoC
//     text <op id> <index> <text>       the same with a text value
//     raw <hex bytes>                   bytes straight onto the line (garbage, hand-made frames)
//     restart [noready]                 as a restarted program: reporting off, nothing queued,
//                                       version and (unless noready) ready sent again
//     heartbeat off | heartbeat on      stop or resume the heartbeat (reporting stays)
//
// Threads: the link's "UART Rx"/"UART Px" hand decoded operations to HandleCommOp, which
// only queues them (m_lock) and wakes the main loop; everything else runs on the thread
// that calls Run.
#pragma once

#include <cstdint>
#include <deque>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <memory>

#include "link/COpSsDataMap.h"
#include "HisiReceiveUpgradeFile.h"
#include "link/CUartAdapter.h"
#include "link/iCommOpHandler.h"

class AvModel : public iCommOpHandler
{
public:
    static constexpr unsigned kHeartbeatMs = 2000;

    AvModel();
    ~AvModel() override;

    // Runs until a quit signal (SIGINT, SIGTERM) arrives on the descriptor sigFd
    // (a signalfd); 0 on an orderly end, 1 when the model could not start.
    int Run(int sigFd);
    void HandleCommOp(XP::CSharedPtr<SsOp> op) override;

private:
    void Announce(bool ready);
    void Restart(bool ready);
    void Upgrade();
    void Take(const SsOp& op);
    void Apply();
    void StartReporting();
    void Command(const std::string& line);
    void ReadCommands();
    void SendRaw(const std::vector<unsigned char>& bytes);
    void Send(unsigned opId, unsigned index, unsigned long long value);
    void SendText(unsigned opId, unsigned index, const std::string& text);
    void SendData(unsigned opId, unsigned index, const std::vector<unsigned char>& data);
    void Log(const std::string& line);

    CUartAdapter m_uart;
    COpSsDataMap m_items;
    std::ofstream m_log;
    std::string m_fifoPath;
    int m_fifo = -1;
    int m_wake[2] = {-1, -1};
    std::string m_commandBuffer;

    std::mutex m_lock;  // guards m_received
    std::deque<XP::CSharedPtr<SsOp>> m_received;

    std::unique_ptr<HisiReceiveUpgradeFile> m_receiver;
    std::vector<SsOp> m_pending;  // Set operations since the last TransactionEnd
    bool m_reporting = false;
    bool m_heartbeat = true;
    uint64_t m_nextHeartbeatMs = 0;
};

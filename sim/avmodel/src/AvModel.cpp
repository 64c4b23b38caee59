/*
 * Plays the SoC's end of the serial line: it logs the ops it receives, answers some of them, and
 * reports fixed decoder values and heartbeats. HandleCommOp queues an op under m_lock and writes
 * to a pipe; the poll loop in Run wakes, takes the queue and does the work. Set ops wait in
 * m_pending until a TransactionEnd applies them as one batch. Text commands from a FIFO go through
 * the same loop and can send items or raw bytes, restart the model or switch the heartbeat.
 */
#include "AvModel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <sstream>

#include "CEnvBlock.h"
#include "link/HisiSystemOps.h"
#include "link/SsDataTables.h"
#include "decbridge/decbridge.h"
#include "sysenv/SysPath.h"

namespace {

const char* const kPort = "/dev/ttyAMA2";
const char* const kVersionFile = "/system/vendor/etc/version";
const char* const kOpsFile = "/var/run/avmodel.ops";
const char* const kFifoFile = "/var/run/avmodel.fifo";
const char* const kPackage = "/cache/update.zip";

// Monotonic, so setting the wall clock does not move the heartbeat. 5 s and 250,000,000 ns give
// 5250.
uint64_t NowMs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

// Bytes 01 and ff give "01ff". An empty list gives "-", so the field does not vanish from a
// space-separated log line.
std::string Hex(const std::vector<unsigned char>& bytes)
{
    if (bytes.empty()) return "-";
    std::string out;
    char b[3];
    for (unsigned char c : bytes) {
        std::snprintf(b, sizeof b, "%02x", c);
        out += b;
    }
    return out;
}

// Reverses Hex, "-" included. An odd length is refused; on a bad pair false is returned and out
// may already hold the pairs before it.
bool ParseHex(const std::string& text, std::vector<unsigned char>& out)
{
    out.clear();
    if (text == "-") return true;
    if (text.size() % 2 != 0) return false;
    for (size_t i = 0; i < text.size(); i += 2) {
        unsigned value = 0;
        if (std::sscanf(text.c_str() + i, "%2x", &value) != 1) return false;
        out.push_back(static_cast<unsigned char>(value));
    }
    return true;
}

// The reported items of a SoC that decodes a service: op id, index and value, in the order
// the SoC's first (forced) poll sends them.
struct Reported_t {
    unsigned opId;
    unsigned long long value;
};
// StartReporting sends these with index 0, and Send encodes the value in the data type that the
// item tables give for the op id.
const Reported_t kReported[] = {
    {213, 0x101},  // selectedaudioPid
    {74, 192000},  // audiosrvBitrate
    {75, 48000},   // audiosrvSamplingRate
    {79, 3},       // audiosrvEncodedType
    {80, 1},       // audiosrvDecoding
    {HISI_OP_RESET, 0}, // hisisystemReset
    {220, 0x100},  // selectedserviceVideoPid
    {225, 1},      // selectedserviceServiceNum
    {221, 2},      // selectedserviceVideoType
    {265, 1},      // videooutputDecode
    {266, 1920},   // videoWidth
    {267, 1080},   // videoHeight
    {269, 4},      // videoFrameRate
    {263, 3139},   // videooutputCurrentOutputFormat: 1920x1080i 16x9 29.97fps
};
const char* const kServiceName = "Model Service";

}  // namespace

// Failures here are not reported at once: Run checks the log, the FIFO and the pipe before it
// starts.
AvModel::AvModel() : m_uart(CUartAdapter::UART_PORT_3, CUartAdapter::BAUD_115200)
{
    for (const auto& table : GetSsDataTables()) m_items.FillMap(table.second);
    m_log.open(SysEnv::Path(kOpsFile), std::ios::app);
    m_fifoPath = SysEnv::Path(kFifoFile);
    // mkfifo fails on an existing path, so a FIFO left by an earlier run has to go first.
    unlink(m_fifoPath.c_str());
    if (mkfifo(m_fifoPath.c_str(), 0600) == 0)
        m_fifo = open(m_fifoPath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);  // never sees end of file
    // Non-blocking at both ends: HandleCommOp must not stall on a full pipe, and the drain loop in
    // Run ends when the pipe is empty.
    if (pipe2(m_wake, O_NONBLOCK | O_CLOEXEC) != 0) m_wake[0] = m_wake[1] = -1;
}

AvModel::~AvModel()
{
    // Reception ends and the handler comes off before the descriptors close, because HandleCommOp
    // writes to m_wake[1], and a closed number may soon belong to another file.
    m_uart.TerminateReceiveOps();
    m_uart.UnregisterOpHandler(this);
    if (m_fifo >= 0) close(m_fifo);
    unlink(m_fifoPath.c_str());
    for (int fd : m_wake)
        if (fd >= 0) close(fd);
}

void AvModel::HandleCommOp(XP::CSharedPtr<SsOp> op)
{
    {
        std::lock_guard<std::mutex> g(m_lock);
        // Queued before the wake-up byte is written. The other way round, the loop could drain the
        // byte, find no op and sleep with this one left in the queue.
        m_received.push_back(op);
    }
    const char b = 1;
    if (write(m_wake[1], &b, 1) < 0) {
        // The pipe is full: the main loop is awake already.
    }
}

// Returns 0 once sigFd is readable, and 1 when the set-up or poll fails.
int AvModel::Run(int sigFd)
{
    if (!m_log || m_fifo < 0 || m_wake[0] < 0) {
        std::fprintf(stderr, "avmodel: cannot make %s or %s under the root\n", kOpsFile, kFifoFile);
        return 1;
    }
    // Registered before reception starts, so the first op already finds its handler.
    m_uart.RegisterOpHandler(this);
    if (!m_uart.StartReceiveOps()) {
        std::fprintf(stderr, "avmodel: cannot open %s\n", SysEnv::Path(kPort).c_str());
        return 1;
    }
    m_receiver.reset(new HisiReceiveUpgradeFile());
    Announce(true);
    for (;;) {
        // -1 lets poll wait without limit when no heartbeat is due. Otherwise it waits for the
        // remainder: due at 10,400 and now 10,000 gives 400 ms, a time already past gives 0.
        int timeout = -1;
        if (m_reporting && m_heartbeat) {
            const uint64_t now = NowMs();
            timeout = m_nextHeartbeatMs > now ? static_cast<int>(m_nextHeartbeatMs - now) : 0;
        }
        // revents start at 0, so after an interrupted poll none of the branches below acts.
        pollfd fds[3] = {{sigFd, POLLIN, 0}, {m_wake[0], POLLIN, 0}, {m_fifo, POLLIN, 0}};
        const int n = poll(fds, 3, timeout);
        if (n < 0 && errno != EINTR) return 1;
        if (fds[0].revents & POLLIN) return 0;
        if (fds[1].revents & POLLIN) {
            char drain[64];
            // Drained before the queue is taken: a byte written later wakes the next pass, which
            // at worst finds the queue empty.
            while (read(m_wake[0], drain, sizeof drain) > 0) {
            }
            std::deque<XP::CSharedPtr<SsOp>> ops;
            {
                // The swap keeps the lock short; Take logs, sends and may run an upgrade, all
                // outside it.
                std::lock_guard<std::mutex> g(m_lock);
                ops.swap(m_received);
            }
            for (const auto& op : ops) Take(*op);
        }
        if (fds[2].revents & POLLIN) ReadCommands();
        // Checked again here, since poll may have returned early and the ops or commands just
        // handled may have stopped the reporting.
        if (m_reporting && m_heartbeat && NowMs() >= m_nextHeartbeatMs) {
            Send(HISI_OP_HEARTBEAT, 0, 0);
            // Counts from the due time, not from now, so small delays do not add up. After a long
            // one the missed beats follow, one per pass.
            m_nextHeartbeatMs += kHeartbeatMs;
        }
    }
}

void AvModel::Announce(bool ready)
{
    XP::CEnvBlock block(SysEnv::Path(kVersionFile).c_str());
    SendText(HISI_OP_VERSION, 0, block.GetValue("version", "unknown"));
    if (ready) SendText(HISI_OP_READY, 0, "hisiav_ready");
}

// Ops of other types than Set and TransactionEnd are logged and otherwise ignored.
void AvModel::Take(const SsOp& op)
{
    Log("rx " + std::to_string(op.GetOpType()) + " " + std::to_string(op.GetOpId()) + " " + Hex(op.GetIndexList()) +
        " " + Hex(op.GetRawData()));
    if (op.GetOpType() == Set) m_pending.push_back(op);
    if (op.GetOpType() == TransactionEnd) Apply();
}

void AvModel::Apply()
{
    std::string line = "applied " + std::to_string(m_pending.size());
    // One op 213 with index 00 and data 01 gives "applied 1 213:00:01"; an empty transaction gives
    // "applied 0".
    for (const SsOp& op : m_pending)
        line += " " + std::to_string(op.GetOpId()) + ":" + Hex(op.GetIndexList()) + ":" + Hex(op.GetRawData());
    Log(line);
    std::vector<SsOp> batch;
    // Emptied before any op is acted on, so the next transaction starts fresh and the clear in
    // Restart cannot touch the batch being walked.
    batch.swap(m_pending);
    bool announce = false, cleared = false, upgrade = false;
    for (const SsOp& op : batch) {
        switch (op.GetOpId()) {
        case HISI_OP_STATUS_ENABLE:
            // 1 starts the reporting and is ignored while it runs, so the full set of values is
            // not sent again; 2 stops it. Both act at once, in batch order, while the requests
            // below wait for the end of the batch.
            if (op.GetDataLength() == 1 && op.GetDataU8(0) == 1 && !m_reporting) StartReporting();
            if (op.GetDataLength() == 1 && op.GetDataU8(0) == 2) m_reporting = false;
            break;
        case HISI_OP_CHECK_READY: announce = true; break;
        case HISI_OP_UPDATE:
            if (op.GetDataLength() == 1 && op.GetDataU8(0) == 1) upgrade = true;
            break;
        case HISI_OP_STATUS_CLEAR: cleared = true; break;
        default: break;
        }
    }
    // Several requests of one batch get one answer, as the SoC's once-a-second jobs give.
    if (announce) Announce(true);
    if (cleared) SendText(HISI_OP_STATUS_CLEAR_DONE, 0, "Hisiav status clear done!");
    // Last, because it ends in Restart, which stops the reporting started by this batch.
    if (upgrade) Upgrade();
}

void AvModel::Upgrade()
{
    // Runs inside the poll loop: no op, command or heartbeat is handled until it returns.
    const int rc = system_upgrade(kPackage);
    Log("upgrade " + std::to_string(rc));
    // The SoC restarts after an installation, whether it took or not.
    Restart(true);
}

// Back to the state after start-up: reporting stays off until a new HISI_OP_STATUS_ENABLE, and Set
// ops of an unfinished transaction are lost. With ready false the version is sent without the
// ready text.
void AvModel::Restart(bool ready)
{
    m_reporting = false;
    m_pending.clear();
    Announce(ready);
}

void AvModel::StartReporting()
{
    m_reporting = true;
    for (const Reported_t& r : kReported) Send(r.opId, 0, r.value);
    SendText(226, 0, kServiceName);  // selectedserviceServiceName
    // This first heartbeat goes out even when the heartbeat command has switched the periodic ones
    // off.
    Send(HISI_OP_HEARTBEAT, 0, 0);
    m_nextHeartbeatMs = NowMs() + kHeartbeatMs;
}

// Reads until the FIFO is empty and runs the complete lines. A piece without a line end stays in
// m_commandBuffer for the next call, so "resta" and then "rt\n" still make one command.
void AvModel::ReadCommands()
{
    char buffer[512];
    ssize_t n;
    while ((n = read(m_fifo, buffer, sizeof buffer)) > 0) m_commandBuffer.append(buffer, static_cast<size_t>(n));
    size_t end;
    while ((end = m_commandBuffer.find('\n')) != std::string::npos) {
        const std::string line = m_commandBuffer.substr(0, end);
        m_commandBuffer.erase(0, end + 1);
        if (!line.empty()) Command(line);
    }
    if (m_commandBuffer.size() > 65536) m_commandBuffer.clear();  // no line end in sight
}

// "item 74 0 0002ee00" sends four bytes for op 74, index 0; "text 226 0 My Service" sends the rest
// of the line, inner spaces included.
void AvModel::Command(const std::string& line)
{
    Log("command " + line);
    std::istringstream in(line);
    std::string word;
    in >> word;
    if (word == "item" || word == "text") {
        unsigned opId = 0, index = 0;
        std::string value;
        in >> opId >> index >> std::ws;
        std::getline(in, value);
        std::vector<unsigned char> data;
        if (word == "text")
            data.assign(value.begin(), value.end());
        else if (!ParseHex(value, data))
            return Log("bad hex in: " + line);
        SendData(opId, index, data);
    } else if (word == "raw") {
        std::string hex;
        in >> hex;
        std::vector<unsigned char> bytes;
        if (!ParseHex(hex, bytes)) return Log("bad hex in: " + line);
        SendRaw(bytes);
    } else if (word == "restart") {
        std::string mode;
        in >> mode;
        Restart(mode != "noready");
    } else if (word == "heartbeat") {
        std::string mode;
        in >> mode;
        m_heartbeat = mode != "off";
        // Due now, so switching on beats at once while reporting. The old due time could lie far
        // back and bring a run of missed beats.
        m_nextHeartbeatMs = NowMs();
    } else {
        Log("unknown command: " + line);
    }
}

void AvModel::SendRaw(const std::vector<unsigned char>& bytes)
{
    // A second descriptor of the same line: the bytes go out as they are, unframed.
    const int fd = open(SysEnv::Path(kPort).c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return Log("cannot open the line for raw bytes");
    size_t done = 0;
    // write may take part of the bytes: after 4 of 10 the next call starts at offset 4.
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0 && errno != EINTR) break;
        if (n > 0) done += static_cast<size_t>(n);
    }
    // Waits until the bytes have left the line before the descriptor closes.
    tcdrain(fd);
    close(fd);
}

void AvModel::Send(unsigned opId, unsigned index, unsigned long long value)
{
    COpSsData* item = m_items.GetByOpId(opId);
    SsOp op(Set, opId);
    // An op id missing from the item tables, or a value the data type refuses, is logged and not
    // sent.
    if (item == nullptr || !op.SetSsOpData(value, item->GetDataType())) return Log("cannot send op " + std::to_string(opId));
    op.SetIndexList({static_cast<unsigned char>(index)});
    m_uart.SendOperation(op);
}

void AvModel::SendText(unsigned opId, unsigned index, const std::string& text)
{
    SendData(opId, index, std::vector<unsigned char>(text.begin(), text.end()));
}

// Does not consult the item tables, so an op id unknown to them, or data of another size than its
// item has, is still sent.
void AvModel::SendData(unsigned opId, unsigned index, const std::vector<unsigned char>& data)
{
    SsOp op(Set, opId);
    op.SetDataU8(data.data(), static_cast<unsigned int>(data.size()));
    op.SetIndexList({static_cast<unsigned char>(index)});
    m_uart.SendOperation(op);
}

void AvModel::Log(const std::string& line)
{
    // std::endl flushes, so whoever follows the file sees the line at once.
    m_log << line << std::endl;
}

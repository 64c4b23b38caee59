// Fixture of the link tests on a real serial line: a temporary path root whose two device
// nodes are the linked pseudo-terminal slaves of a socat started (and killed) by the test.
// The peer end can be a second adapter or a raw descriptor (no XON/XOFF processing) that
// writes and reads line bytes directly.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LinkTestUtil.h"
#include "link/iCommOpHandler.h"
#include "sysenv/SysPath.h"
#include "sysenv/testing/HaveProgram.h"

// Keeps every operation it is handed, in order.
class RecordingHandler : public iCommOpHandler
{
public:
    void HandleCommOp(XP::CSharedPtr<SsOp> op) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_ops.push_back(op);
        m_order.push_back(m_sequence ? (*m_sequence)++ : 0);
        m_cond.notify_all();
    }
    bool WaitFor(size_t count, int ms = 5000)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_cond.wait_for(lock, std::chrono::milliseconds(ms), [&] { return m_ops.size() >= count; });
    }
    std::vector<XP::CSharedPtr<SsOp>> Ops()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_ops;
    }
    std::vector<int> Order()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_order;
    }
    void ShareSequence(int* sequence) { m_sequence = sequence; }

private:
    std::mutex m_lock;
    std::condition_variable m_cond;
    std::vector<XP::CSharedPtr<SsOp>> m_ops;
    std::vector<int> m_order;
    int* m_sequence = nullptr;
};

class LinkPtyFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_root = MakeTempDir();
        ASSERT_FALSE(m_root.empty());
        SysEnv::SetRoot(m_root);
        std::filesystem::create_directories(m_root + "/dev");
    }

    void TearDown() override
    {
        StopSocat();
        if (m_raw >= 0) close(m_raw);
        SysEnv::SetRoot("");
        std::error_code ignored;
        std::filesystem::remove_all(m_root, ignored);
    }

    // Links the two device paths (system paths, placed under the root) through socat.
    void StartLine(const std::string& a, const std::string& b)
    {
        std::string log = m_root + "/socat.log";
        std::vector<std::string> args = {"socat", "-d", "-d", "pty,raw,echo=0,link=" + SysEnv::Path(a),
                                         "pty,raw,echo=0,link=" + SysEnv::Path(b)};
        std::vector<char*> argv;
        for (auto& s : args) argv.push_back(&s[0]);
        argv.push_back(nullptr);
        ASSERT_TRUE(SysEnv::Testing::HaveProgram("socat")) << "socat is not installed";
        int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        ASSERT_GE(out, 0);
        m_socat = fork();
        ASSERT_GE(m_socat, 0);
        if (m_socat == 0) {
            // socat goes with the test, also when the test dies before its tear-down.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            dup2(out, 1);
            dup2(out, 2);
            execvp("socat", argv.data());
            _exit(127);
        }
        close(out);
        for (int i = 0; i < 500; ++i) {
            struct stat st;
            if (lstat(SysEnv::Path(a).c_str(), &st) == 0 && lstat(SysEnv::Path(b).c_str(), &st) == 0) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        FAIL() << "socat did not create the line";
    }

    void StopSocat()
    {
        if (m_socat <= 0) return;
        kill(m_socat, SIGTERM);
        int status = 0;
        waitpid(m_socat, &status, 0);
        m_socat = -1;
    }

    // Opens the peer end raw, without flow control, so any byte can be written and read.
    void OpenRaw(const std::string& device)
    {
        m_raw = open(SysEnv::Path(device).c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(m_raw, 0);
        termios t;
        ASSERT_EQ(tcgetattr(m_raw, &t), 0);
        cfmakeraw(&t);
        t.c_cc[VMIN] = 0;
        t.c_cc[VTIME] = 1;
        ASSERT_EQ(tcsetattr(m_raw, TCSANOW, &t), 0);
    }

    void WriteRaw(const Bytes& bytes)
    {
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = write(m_raw, bytes.data() + done, bytes.size() - done);
            ASSERT_GT(n, 0);
            done += static_cast<size_t>(n);
        }
    }

    // Reads until count bytes came or nothing more arrives for a while.
    Bytes ReadRaw(size_t count, int ms = 3000)
    {
        Bytes out;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        unsigned char buffer[4096];
        while (out.size() < count && std::chrono::steady_clock::now() < deadline) {
            ssize_t n = read(m_raw, buffer, sizeof buffer);
            if (n > 0) out.insert(out.end(), buffer, buffer + n);
        }
        return out;
    }

    std::string m_root;
    pid_t m_socat = -1;
    int m_raw = -1;
};

// The link over a real local stream socket: the test plays the hub's side of the socket.
#include "panel/FpAdapter.h"

#include "CLocalSocketAddress.h"
#include "CStreamSocket.h"

#include "sysenv/testing/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

using Bytes = std::vector<unsigned char>;

namespace {

XP::CSlice<unsigned char> SliceOf(const Bytes& bytes)
{
    return XP::CSlice<unsigned char>::Clone(bytes.data(), static_cast<unsigned int>(bytes.size()));
}

Bytes BytesOf(const XP::CSlice<unsigned char>& slice)
{
    return Bytes(slice.GetBegin(), slice.GetEnd());
}

// Records handler calls from the read thread.
struct Received
{
    void OnFrame(const XP::CSlice<unsigned char>& payload)
    {
        std::lock_guard<std::mutex> g(lock);
        payloads.push_back(BytesOf(payload));
    }
    void OnOther(const XP::CSlice<unsigned char>&)
    {
        std::lock_guard<std::mutex> g(lock);
        others++;
    }
    FP::IFpAdapter::Handler_t Handler()
    {
        return XP::INTERNAL::GetFunctorFactory(&Received::OnFrame).Bind<&Received::OnFrame>(this);
    }
    FP::IFpAdapter::Handler_t Other()
    {
        return XP::INTERNAL::GetFunctorFactory(&Received::OnOther).Bind<&Received::OnOther>(this);
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> g(lock);
        return payloads.size();
    }
    bool WaitFor(size_t n)
    {
        for (int i = 0; i < 2000; ++i) {
            if (Count() >= n)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    std::mutex lock;
    std::vector<Bytes> payloads;
    int others = 0;
};

class FpAdapterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char dir[] = "/tmp/fpaXXXXXX";
        ASSERT_NE(nullptr, mkdtemp(dir));
        m_Dir = dir;
        const std::string path = m_Dir + "/s";
        m_Listen = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        path.copy(addr.sun_path, sizeof(addr.sun_path) - 1);
        ASSERT_EQ(0, bind(m_Listen, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)));
        ASSERT_EQ(0, listen(m_Listen, 1));
        m_Socket.reset(new XP::CStreamSocket(XP::CLocalSocketAddress(path)));
        ASSERT_TRUE(m_Socket->IsValid());
        m_Peer = accept(m_Listen, nullptr, nullptr);
        ASSERT_GE(m_Peer, 0);
        m_Adapter.reset(new FP::FpAdapter(*m_Socket));
    }
    void TearDown() override
    {
        m_Adapter.reset();
        m_Socket.reset();
        if (m_Peer >= 0)
            close(m_Peer);
        close(m_Listen);
        unlink((m_Dir + "/s").c_str());
        rmdir(m_Dir.c_str());
    }

    void PeerWrite(const Bytes& bytes) { ASSERT_EQ(ssize_t(bytes.size()), write(m_Peer, bytes.data(), bytes.size())); }

    // Bytes the link wrote, waiting up to ms for the first of them.
    Bytes PeerRead(size_t want, int ms = 2000)
    {
        Bytes got;
        while (got.size() < want) {
            pollfd p = {m_Peer, POLLIN, 0};
            if (poll(&p, 1, ms) <= 0)
                break;
            unsigned char buf[1024];
            ssize_t n = read(m_Peer, buf, sizeof(buf));
            if (n <= 0)
                break;
            got.insert(got.end(), buf, buf + n);
        }
        return got;
    }

    std::string m_Dir;
    int m_Listen = -1;
    int m_Peer = -1;
    std::unique_ptr<XP::CStreamSocket> m_Socket;
    std::unique_ptr<FP::FpAdapter> m_Adapter;
};

} // namespace

TEST_F(FpAdapterTest, CommandsGoOutFramed)
{
    m_Adapter->SendCommand('T', SliceOf({0x41, 0x09, 0x7E}));
    m_Adapter->SendCommand('0', XP::CSlice<unsigned char>());
    EXPECT_EQ((Bytes{0x09, 'T', 0x41, 0x7D, 0x29, 0x7D, 0x5E, 0x7E, 0x09, '0', 0x7E}), PeerRead(11));
}

TEST_F(FpAdapterTest, OversizedPayloadIsRefused)
{
    m_Adapter->SendCommand('T', SliceOf(Bytes(510, 'a')));
    EXPECT_TRUE(m_Adapter->SendRequest('V', SliceOf(Bytes(300, 0x7D)), 5000).GetSize() == 0);
    m_Adapter->SendCommand('B', SliceOf({0x05}));
    // Only the last frame went out; the refused request did not wait.
    EXPECT_EQ((Bytes{0x09, 'B', 0x05, 0x7E}), PeerRead(4));
    EXPECT_TRUE(PeerRead(1, 50).empty());
}

TEST_F(FpAdapterTest, RequestGetsItsAnswer)
{
    std::thread panel([this] {
        EXPECT_EQ((Bytes{0x09, 'V', 0x7E}), PeerRead(3));
        // Stray bytes, then the answer split over two writes with an escape at the cut.
        PeerWrite({0x55, 0x09, 'V', 0x31, 0x7D});
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        PeerWrite({0x5E, 0x32, 0x7E});
    });
    EXPECT_EQ((Bytes{0x31, 0x7E, 0x32}), BytesOf(m_Adapter->SendRequest('V', XP::CSlice<unsigned char>(), 5000)));
    panel.join();
}

TEST_F(FpAdapterTest, EmptyFrameOfTheAwaitedOpIsNoAnswer)
{
    // What the hub relays of another program's request of the same op.
    std::thread panel([this] {
        PeerRead(3);
        PeerWrite({0x09, 'A', 0x7E});
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        PeerWrite({0x09, 'A', 0x05, 0x7E});
    });
    EXPECT_EQ((Bytes{0x05}), BytesOf(m_Adapter->SendRequest('A', XP::CSlice<unsigned char>(), 5000)));
    panel.join();
}

TEST_F(FpAdapterTest, PanelMessagesGoToHandlersWhileRequestWaits)
{
    Received keys, first;
    m_Adapter->SetResponseHandler('K', first.Handler());
    m_Adapter->SetResponseHandler('K', keys.Handler()); // replaces the first
    std::thread panel([this, &keys] {
        PeerRead(3);
        PeerWrite({0x09, 'K', 0x06, 0x01, 0x7E, 0x09, 'Z', 0x01, 0x7E});
        EXPECT_TRUE(keys.WaitFor(1));
        PeerWrite({0x09, 'D', 0x41, 0x40, 0x00, 0x00, 0x7E});
    });
    EXPECT_EQ((Bytes{0x41, 0x40, 0x00, 0x00}), BytesOf(m_Adapter->SendRequest('D', XP::CSlice<unsigned char>())));
    panel.join();
    EXPECT_EQ((std::vector<Bytes>{{0x06, 0x01}}), keys.payloads);
    EXPECT_TRUE(first.payloads.empty());
}

TEST_F(FpAdapterTest, FailedRequestLeavesNoTraceForTheNext)
{
    Received late;
    m_Adapter->SetResponseHandler('A', late.Handler());
    EXPECT_EQ(0u, m_Adapter->SendRequest('A', XP::CSlice<unsigned char>(), 20).GetSize());
    PeerRead(3);
    // The answer comes after the request gave up: it is no answer to anybody now.
    PeerWrite({0x09, 'A', 0x01, 0x7E});
    ASSERT_TRUE(late.WaitFor(1));

    std::thread panel([this] {
        EXPECT_EQ((Bytes{0x09, 'A', 0x7E}), PeerRead(3));
        PeerWrite({0x09, 'A', 0x02, 0x7E});
    });
    EXPECT_EQ((Bytes{0x02}), BytesOf(m_Adapter->SendRequest('A', XP::CSlice<unsigned char>(), 5000)));
    panel.join();
    // Nothing stale is left counted: an unanswered request waits its full time.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(0u, m_Adapter->SendRequest('A', XP::CSlice<unsigned char>(), 30).GetSize());
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(25));
}

// Answers racing the time-outs: queue and semaphore must stay in step whichever side wins.
TEST_F(FpAdapterTest, AnswersRacingTimeOutsKeepQueueInStep)
{
    std::atomic<bool> done(false);
    std::thread panel([this, &done] {
        unsigned char value = 1;
        while (!done) {
            Bytes request = PeerRead(3, 20);
            for (size_t i = 0; i + 2 < request.size(); i += 3) {
                std::this_thread::sleep_for(std::chrono::microseconds((value * 37) % 1500));
                PeerWrite({0x09, 'I', value, 0x7E});
                value = static_cast<unsigned char>(value % 200 + 1);
            }
        }
    });
    for (int i = 0; i < 100; ++i)
        m_Adapter->SendRequest('I', XP::CSlice<unsigned char>(), 1);
    done = true;
    panel.join();
    PeerRead(1 << 20, 20); // requests nobody answered
    // Frames are handled in order: once this marker is seen, every late answer was too.
    Received marker;
    m_Adapter->SetResponseHandler('Z', marker.Handler());
    PeerWrite({0x09, 'Z', 0x01, 0x7E});
    ASSERT_TRUE(marker.WaitFor(1));

    std::thread last([this] {
        EXPECT_EQ((Bytes{0x09, 'I', 0x7E}), PeerRead(3));
        PeerWrite({0x09, 'I', 0xEE, 0x7E});
    });
    EXPECT_EQ((Bytes{0xEE}), BytesOf(m_Adapter->SendRequest('I', XP::CSlice<unsigned char>(), 5000)));
    last.join();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(0u, m_Adapter->SendRequest('I', XP::CSlice<unsigned char>(), 30).GetSize());
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(25));
}

// Two callers at once, the panel answering only one: each caller gets its own answer or
// nothing, and nothing is left behind for the next request.
TEST_F(FpAdapterTest, ConcurrentRequestsTakeOnlyTheirOwnAnswers)
{
    for (int round = 0; round < 20; ++round) {
        Bytes gotA, gotB;
        std::thread a([&] { gotA = BytesOf(m_Adapter->SendRequest('A', XP::CSlice<unsigned char>(), 40)); });
        std::thread b([&] { gotB = BytesOf(m_Adapter->SendRequest('B', XP::CSlice<unsigned char>(), 40)); });
        EXPECT_EQ(6u, PeerRead(6).size());
        PeerWrite({0x09, 'A', static_cast<unsigned char>(0x40 + round), 0x7E});
        a.join();
        b.join();
        EXPECT_EQ((Bytes{static_cast<unsigned char>(0x40 + round)}), gotA) << "round " << round;
        EXPECT_TRUE(gotB.empty()) << "round " << round;

        std::thread panel([this] {
            EXPECT_EQ((Bytes{0x09, 'V', 0x7E}), PeerRead(3));
            PeerWrite({0x09, 'V', 0x33, 0x7E});
        });
        EXPECT_EQ((Bytes{0x33}), BytesOf(m_Adapter->SendRequest('V', XP::CSlice<unsigned char>(), 5000)))
            << "round " << round;
        panel.join();
    }
}

TEST_F(FpAdapterTest, StopEndsHandlerCallsAndReaderFailureIsQuiet)
{
    LogCapture log("fpcontrol");
    Received keys;
    m_Adapter->SetResponseHandler('K', keys.Handler());
    PeerWrite({0x09, 'K', 0x01, 0x01, 0x7E});
    ASSERT_TRUE(keys.WaitFor(1));
    EXPECT_TRUE(m_Adapter->IsReading());
    m_Adapter->Stop();
    m_Adapter->Stop();
    EXPECT_FALSE(m_Adapter->IsReading());
    PeerWrite({0x09, 'K', 0x02, 0x01, 0x7E});
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(1u, keys.Count());
    // The read that Stop interrupted (the reader is joined by now) is no failure, and
    // nothing else was logged about it.
    EXPECT_FALSE(log.Has("Read failed"));
    EXPECT_EQ(0u, log.Count("Pausing"));
    // Commands still go out after the reader has stopped.
    m_Adapter->SendCommand('B', SliceOf({0x01}));
    EXPECT_EQ((Bytes{0x09, 'B', 0x01, 0x7E}), PeerRead(4));
}

TEST_F(FpAdapterTest, PeerClosingStopsTheReader)
{
    LogCapture log("fpcontrol");
    close(m_Peer);
    m_Peer = -1;
    EXPECT_EQ(0u, m_Adapter->SendRequest('A', XP::CSlice<unsigned char>(), 20).GetSize());
    for (int i = 0; i < 200 && !log.Has("Read failed"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The reader says so once and parks; it does not spin on the closed socket.
    for (int i = 0; i < 200 && m_Adapter->IsReading(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_FALSE(m_Adapter->IsReading());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(1u, log.Count("Read failed. Pausing thread."));
}

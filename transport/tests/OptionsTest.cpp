// zltpv3_setopt and zltpv3_getopt through the exported entry points.
#include "session/Session.h"
#include "support/ConnFixture.h"
#include "support/RecvSession.h"
#include "support/SendSession.h"
#include "zltp/zltpv3.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <unistd.h>

using namespace zltp;
using namespace zltp::testing;

namespace {


// The option is passed by address with its length in bytes; 4 is the size of the int32_t.
int SetInt(Session* s, int option, int32_t value, int length = 4)
{
    return zltpv3_setopt(Handle(s), option, &value, length);
}

TEST(OptionsTest, SetoptTable)
{
    SessionPtr owner = NewSession(64);
    // The rows below run in order on this one session, so a row can expect what an earlier row
    // stored. The refused 0 for option 0 expects the 100 set just before it; moving rows changes
    // their results.
    Session* s = owner.get();
    using Field = std::function<int64_t(Session*)>;
    const Field sndBuffer = [](Session* x) { return x->sndBufferSize; };
    const Field rcvBuffer = [](Session* x) { return x->rcvBufferSize; };
    const Field target = [](Session* x) { return x->targetBandwidth; };
    const Field latency = [](Session* x) { return x->latency; };
    const Field encryption = [](Session* x) { return x->encryptionMode; };
    const Field fec = [](Session* x) { return x->fec.load(); };
    const Field overload = [](Session* x) { return x->overload.load(); };
    const Field extended = [](Session* x) { return x->extended; };
    const Field sockSend = [](Session* x) { return x->socketSendBufferSize; };
    struct Case {
        int option;
        int32_t value;
        int result;
        // Reads the session field that the option sets. It is null for options that setopt does
        // not know, and the loop then checks the result alone.
        Field field;
        int64_t after;  // the field once the call returned
    } cases[] = {
        {0, 100, 0, sndBuffer, 100},
        {0, 0, ZLTP_EINVAL, sndBuffer, 100},  // refused: the old value stays
        {17, 0, 0, sndBuffer, 0},             // unchecked
        {18, 0, 0, rcvBuffer, 0},
        {18, 64, 0, rcvBuffer, 64},
        {6, 0, ZLTP_EINVAL, target, 0},
        {6, 1, 0, target, 1},
        {22, -1, ZLTP_EINVAL, latency, 0},
        {22, 120, 0, latency, 120},
        {12, 3, ZLTP_EINVAL, encryption, 0},
        {12, 2, 0, encryption, 2},
        {12, 0, 0, encryption, 0},
        {5, 0x101, 0, fec, 1},
        {5, 0x100, 0, fec, 0},  // only the low byte counts
        {8, 0, 0, overload, 0},
        {2, 7, 0, extended, 1},
        {15, 65536, 0, sockSend, 65536},
        {1, 1, ZLTP_EOPTION, nullptr, 0},
        {3, 1, ZLTP_EOPTION, nullptr, 0},
        {4, 1, ZLTP_EOPTION, nullptr, 0},
        {7, 1, ZLTP_EOPTION, nullptr, 0},
        {20, 1, ZLTP_EOPTION, nullptr, 0},
        {27, 1, ZLTP_EOPTION, nullptr, 0},
        {-1, 1, ZLTP_EOPTION, nullptr, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SetInt(s, c.option, c.value), c.result) << c.option << " " << c.value;
        if (c.field) {
            EXPECT_EQ(c.field(s), c.after) << c.option << " " << c.value;
        }
    }
    // The length is right here, so the refusal comes from the null pointer.
    EXPECT_EQ(zltpv3_setopt(Handle(s), 0, nullptr, 4), ZLTP_EINVAL);
}

TEST(OptionsTest, RecordOptionsCheckTheirLengths)
{
    // The list gives the port index of each channel: channel 0 is on port 0 and channel 1 on port
    // 1. The lookups by name below depend on that pairing.
    SessionPtr owner = QueueOnlySession({0, 1}, 64);
    Session* s = owner.get();
    // No real interface is opened. The names and the port count are written by hand because
    // options 21 and 24 find their target by interface name.
    std::strcpy(s->ports[0].interfaceName, "eth0");
    std::strcpy(s->ports[1].interfaceName, "eth1");
    s->portCount = 2;

    // 11: an AuthBlob of at least 516 bytes.
    AuthBlob blob = {};
    std::memcpy(blob.text, "abc", 3);
    blob.length = 3;
    EXPECT_EQ(zltpv3_setopt(Handle(s), 11, &blob, 515), ZLTP_EINVAL);
    // The length is still 0, so a record one byte short is refused before anything of it is
    // stored.
    EXPECT_EQ(s->authorization.length, 0);
    EXPECT_EQ(zltpv3_setopt(Handle(s), 11, &blob, 516), 0);
    EXPECT_EQ(s->authorization.length, 3);

    // 13: 1-48 characters; a refusal keeps the key.
    ASSERT_EQ(zltpv3_setopt(Handle(s), 13, "first", 6), 0);
    uint8_t key[16];
    // The key derived from the accepted text is copied here, to be compared after the refused
    // calls.
    std::memcpy(key, s->key, sizeof key);
    EXPECT_EQ(zltpv3_setopt(Handle(s), 13, "", 1), ZLTP_EINVAL);
    // The length counts the terminator: 49 characters give 50, one character over the limit of 48.
    EXPECT_EQ(zltpv3_setopt(Handle(s), 13, std::string(49, 'p').c_str(), 50), ZLTP_EINVAL);
    EXPECT_EQ(std::memcmp(key, s->key, sizeof key), 0);

    // 21 and 24: a 64-byte name and an s32.
    uint8_t named[69] = {};
    // Clearing first ends the name and removes the leftovers of the call before. The number goes
    // in with memcpy because a byte array promises no alignment for an int32_t. The record takes
    // 64 + 4 = 68 bytes; the array's 69th byte lets a length of 69 be passed without pointing past
    // its end.
    auto name = [&](const char* text, int32_t number) {
        std::memset(named, 0, sizeof named);
        std::strcpy(reinterpret_cast<char*>(named), text);
        std::memcpy(named + 64, &number, 4);
    };
    // Set to 1 so that the 0 found below can only come from option 21, which switches fec off
    // along with setting the rate.
    s->fec = 1;
    name("", 5000000);
    EXPECT_EQ(zltpv3_setopt(Handle(s), 21, named, 67), ZLTP_EINVAL);
    EXPECT_EQ(zltpv3_setopt(Handle(s), 21, named, 68), 0);
    EXPECT_EQ(s->ports[1].rate.load(), 5000000);
    EXPECT_EQ(s->fec.load(), 0);
    name("eth9", 100);
    EXPECT_EQ(zltpv3_setopt(Handle(s), 21, named, 68), ZLTP_ENOTFOUND);
    // All 64 name bytes are filled and the number behind them stays. The expected result is
    // ZLTP_EINVAL and not ZLTP_ENOTFOUND, so the name's form is checked before it is looked up.
    std::memset(named, 'x', 64);  // a name without its end inside 64 bytes
    EXPECT_EQ(zltpv3_setopt(Handle(s), 21, named, 68), ZLTP_EINVAL);

    name("eth1", 5);
    EXPECT_EQ(zltpv3_setopt(Handle(s), 24, named, 67), ZLTP_EINVAL);
    // For option 24 the length has to match exactly: 67 and 69 are both refused.
    EXPECT_EQ(zltpv3_setopt(Handle(s), 24, named, 69), ZLTP_EINVAL);
    EXPECT_EQ(s->channelOrder[0], &s->channels[0]);
    EXPECT_EQ(zltpv3_setopt(Handle(s), 24, named, 68), 0);
    // Priority 5 moves channel 1 ahead of channel 0, so the order is rebuilt within the call and
    // no separate sort is needed.
    EXPECT_EQ(s->channelOrder[0], &s->channels[1]);
    EXPECT_EQ(s->channels[1].priority, 5);
    name("eth9", 5);
    EXPECT_EQ(zltpv3_setopt(Handle(s), 24, named, 68), ZLTP_ENOTFOUND);

    // 23: exactly the table's size.
    SocketOps ops = DefaultSocketOps();
    // 79 and 81 lie one byte on either side of 80, so a longer table is refused just like a
    // shorter one.
    for (int length : {40, 79, 81})
        EXPECT_EQ(zltpv3_setopt(Handle(s), 23, &ops, length), ZLTP_EINVAL) << length;
    // A table with a null useSelect has to be accepted and kept as it is.
    ops.useSelect = nullptr;
    EXPECT_EQ(zltpv3_setopt(Handle(s), 23, &ops, static_cast<int>(sizeof ops)), 0);
    EXPECT_EQ(s->socketOps.useSelect, nullptr);

    // 25: exactly 1028 bytes, a count of 1-256.
    CpuSet set = {};
    set.cpus[0] = 0;
    // Both counts lie just outside the range and come with the right length, so the count alone
    // causes the refusal. The 1028 bytes are a 4-byte count and 256 CPU numbers of 4 bytes.
    for (int32_t count : {0, 257}) {
        set.count = count;
        EXPECT_EQ(zltpv3_setopt(Handle(s), 25, &set, sizeof set), ZLTP_EINVAL) << count;
    }
    set.count = 1;
    EXPECT_EQ(zltpv3_setopt(Handle(s), 25, &set, sizeof set - 1), ZLTP_EINVAL);
    EXPECT_EQ(zltpv3_setopt(Handle(s), 25, &set, sizeof set), 0);
    EXPECT_EQ(s->cpuSet.count, 1);
}

TEST(OptionsTest, ZeroCapacityRefusesTheBind)
{
    for (int option : {17, 18}) {
        // A new session for each option, so that one capacity is zero while the other keeps its
        // default. The option itself accepts 0; the bind is where it is refused.
        zltpv3_session* h = zltpv3_open(0);
        EXPECT_EQ(SetInt(reinterpret_cast<Session*>(h), option, 0), 0);
        EXPECT_EQ(zltpv3_bind(h, nullptr, "127.0.0.1", 0, 0), ZLTP_EINVAL) << option;
        // A refused bind leaves no port behind.
        EXPECT_EQ(reinterpret_cast<Session*>(h)->portCount, 0);
        zltpv3_close(h);
    }
}

TEST(OptionsTest, CpuSetAppliesToTheRunningThreads)
{
    // With one CPU the mask is a single CPU before the option is set, so the test would prove
    // nothing.
    if (::sysconf(_SC_NPROCESSORS_ONLN) < 2)
        GTEST_SKIP() << "one CPU";
    cpu_set_t mine;
    CPU_ZERO(&mine);
    ASSERT_EQ(::sched_getaffinity(0, sizeof mine, &mine), 0);
    // Takes the first CPU this process may use; CPU 0 may lie outside its mask, for example in a
    // container.
    int cpu = -1;
    for (int i = 0; i < CPU_SETSIZE && cpu < 0; ++i)
        if (CPU_ISSET(i, &mine))
            cpu = i;
    SilentPeer silent;
    zltpv3_session* h = zltpv3_open(0);
    const PeerAddress peer = Peer("127.0.0.1", silent.port);
    // The timeout is expected, as the peer does not answer. The session's receive and timer
    // threads exist by then, and the option has to reach them.
    ASSERT_EQ(zltpv3_connect(h, &peer, 1, 1000), ZLTP_ETIMEOUT);
    Session* s = reinterpret_cast<Session*>(h);
    CpuSet set = {};
    set.cpus[0] = cpu;
    set.count = 1;
    ASSERT_EQ(zltpv3_setopt(h, 25, &set, sizeof set), 0);
    for (pthread_t thread : {s->recvThread, s->timerThread}) {
        cpu_set_t applied;
        CPU_ZERO(&applied);
        ASSERT_EQ(::pthread_getaffinity_np(thread, sizeof applied, &applied), 0);
        EXPECT_EQ(CPU_COUNT(&applied), 1);
        EXPECT_TRUE(CPU_ISSET(cpu, &applied));
    }
    zltpv3_close(h);
}

TEST(OptionsTest, StatisticsForms)
{
    SessionPtr owner = QueueOnlySession({0, 0, 1}, 64);
    Session* s = owner.get();
    std::strcpy(s->ports[0].interfaceName, "eth0");
    std::strcpy(s->ports[1].interfaceName, "eth1");
    s->portCount = 2;
    // The largest value stands in the middle, so taking the first or the last one by mistake would
    // show.
    const int rtts[] = {10, 30, 20};
    const int received[] = {100, 200, 300};
    for (int i = 0; i < 3; ++i) {
        s->channels[i].rtt = static_cast<uint16_t>(rtts[i]);
        s->channels[i].received = received[i];
    }
    ChannelStats stats[3];
    // The fill makes a write by the refused call visible; 207 is one byte under the 208 of a
    // single record.
    std::memset(stats, 0xAB, sizeof stats);
    int length = 207;
    EXPECT_EQ(zltpv3_getopt(Handle(s), 3, stats, &length), ZLTP_EINVAL);
    EXPECT_EQ(stats[0].rtt, static_cast<int32_t>(0xABABABAB));  // nothing written

    std::memset(stats, 0, sizeof stats);
    length = 208;
    EXPECT_EQ(zltpv3_getopt(Handle(s), 3, stats, &length), 0);
    // With room for one record the call sums up the session: 30 is the largest of 10, 30 and 20,
    // and 600 is 100 + 200 + 300.
    EXPECT_EQ(stats[0].rtt, 30);
    EXPECT_EQ(stats[0].received, 600);

    std::memset(stats, 0, sizeof stats);
    // Room for two records gives the first two channels one by one instead of the totals, and the
    // third is left out.
    length = 416;
    EXPECT_EQ(zltpv3_getopt(Handle(s), 3, stats, &length), 0);
    EXPECT_EQ(length, 416);
    EXPECT_EQ(stats[0].received, 100);
    EXPECT_EQ(stats[1].received, 200);
    EXPECT_EQ(stats[1].rtt, 30);

    // The name form: the matching channels and the link status of the last of them.
    auto named = [&](const char* name) {
        // The name is input in the same record that receives the answer, so both the record and
        // the length are set up again before each call.
        std::memset(stats, 0, sizeof stats);
        std::strcpy(stats[0].interfaceName, name);
        length = 208;
        return zltpv3_getopt(Handle(s), 3, stats, &length);
    };
    EXPECT_EQ(named("eth9"), ZLTP_ENOTFOUND);
    EXPECT_EQ(named("eth0"), 0);
    EXPECT_EQ(stats[0].received, 300);
    const uint32_t now = MsSince(&s->startTime);
    s->channels[1].lastReceive = now;
    struct Status {
        int32_t state;
        uint32_t silentMs;
        int32_t word40;
    } statuses[] = {{CHANNEL_HANDSHAKE_SENT, 0, 0}, {CHANNEL_CONNECTED, 0, 1}, {CHANNEL_CONNECTED, 4000, 2}};
    for (const Status& st : statuses) {
        s->channels[1].state = st.state;
        // Times are milliseconds since startTime in 32 bits. In a session only 10 ms old, 10 -
        // 4000 wraps to 4294963306, and subtracting that from the current time still gives 4000.
        s->channels[1].lastReceive = MsSince(&s->startTime) - st.silentMs;
        EXPECT_EQ(named("eth0"), 0);
        EXPECT_EQ(stats[0].linkStatus, st.word40) << st.state << " " << st.silentMs;
    }
    // An unknown option gives ZLTP_ENOTFOUND here, while setopt answers ZLTP_EOPTION.
    EXPECT_EQ(zltpv3_getopt(Handle(s), 5, stats, &length), ZLTP_ENOTFOUND);
}

TEST(OptionsTest, PeerAddresses)
{
    SessionPtr owner = QueueOnlySession({0, 0}, 64);
    Session* s = owner.get();
    PeerAddress peers[2];
    std::memset(peers, 0, sizeof peers);
    // One record takes 72 bytes, so 100 bytes hold one whole record and the 28 left over stay
    // unused. The call puts the bytes it filled back into length.
    int length = 100;
    EXPECT_EQ(zltpv3_getopt(Handle(s), 20, peers, &length), 0);
    EXPECT_EQ(length, 72);
    EXPECT_STREQ(peers[0].address, "127.0.0.1");
    EXPECT_EQ(peers[0].port, 9);
    std::memset(peers, 0, sizeof peers);
    // The family of the first record is input: 1 asks for IPv6 form, so an IPv4 peer comes back as
    // a mapped address.
    peers[0].family = 1;
    length = sizeof peers;
    EXPECT_EQ(zltpv3_getopt(Handle(s), 20, peers, &length), 0);
    EXPECT_EQ(length, 144);
    EXPECT_STREQ(peers[1].address, "::ffff:127.0.0.1");
}

} // namespace

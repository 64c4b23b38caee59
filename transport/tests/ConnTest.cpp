// Connecting, the state handlers against crafted datagrams, and the listening side, over
// loopback sockets.
#include "api/Registry.h"
#include "conn/Conn.h"
#include "platform/Time.h"
#include "recv/RcvBuffer.h"
#include "recv/Recv.h"
#include "session/Session.h"
#include "session/SessionOps.h"
#include "support/ConnFixture.h"
#include "support/LogCapture.h"
#include "support/SendSession.h"
#include "support/TestNet.h"
#include "wire/Bytes.h"
#include "wire/Handshake.h"
#include "wire/Pack.h"
#include "zltp/zltpv3.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

using namespace zltp;
using namespace zltp::testing;

namespace {

// Timeouts of connect and accept are in microseconds, so 200000 further down means 200 ms.
constexpr int kSecond = 1000000;

// Owns one session handle and closes it on every way out of a test, including an ASSERT that
// returns early. The handle is the session's own address, which is why session() can simply cast
// it.
struct Opened {
    zltpv3_session* handle = zltpv3_open(0);
    Session* session() const { return reinterpret_cast<Session*>(handle); }
    ~Opened()
    {
        if (handle)
            zltpv3_close(handle);
    }
};

TEST(ConnectTest, OnePeerWithoutBindUsesTheAnyAddressAndTheShortHeader)
{
    Listener listener;
    ASSERT_TRUE(listener.Ok());
    Opened client;
    LogCapture log(3);
    const PeerAddress peer = Peer("127.0.0.1", listener.ports[0]);
    ASSERT_EQ(zltpv3_connect(client.handle, &peer, 1, 5 * kSecond), 0);
    const std::string text = log.Text();
    Session* s = client.session();
    // Without a bind, connect makes the port itself. Port number 0 is what was asked for, not what
    // the kernel chose; the number in use has to be read from the socket.
    EXPECT_STREQ(s->ports[0].address, "0.0.0.0");
    EXPECT_EQ(s->ports[0].portNumber, 0);
    // A single channel needs no channel index in its datagrams, so the short header will do; the
    // next test shows two peers switching to the extended one.
    EXPECT_EQ(s->extended, 0);
    EXPECT_EQ(s->state.load(), STATE_ESTABLISHED);
    EXPECT_NE(text.find("Channel [0] connected \n"), std::string::npos) << text;
    // The child is found by the id the connector chose, which both ends share from the handshake
    // on.
    Session* child = AcceptInternal(listener.session, 5 * kSecond);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->sessionId, s->sessionId);
}

TEST(ConnectTest, ChannelsArePortMajorOverEveryPeer)
{
    struct Case {
        int ports;
        int peers;
    } cases[] = {{1, 2}, {3, 2}};
    for (const Case& c : cases) {
        Listener listener({"127.0.0.1", "127.0.0.2"});
        ASSERT_TRUE(listener.Ok());
        Opened client;
        // Port 0 each time lets the kernel pick, so three binds to the same address do not
        // collide.
        for (int p = 0; p < c.ports; ++p)
            ASSERT_EQ(zltpv3_bind(client.handle, nullptr, "127.0.0.1", 0, 0), 0);
        PeerAddress peers[2] = {Peer("127.0.0.1", listener.ports[0]), Peer("127.0.0.2", listener.ports[1])};
        ASSERT_EQ(zltpv3_connect(client.handle, peers, c.peers, 5 * kSecond), 0);
        Session* s = client.session();
        EXPECT_EQ(s->extended, 1);
        ASSERT_EQ(s->channelCount.load(), c.ports * c.peers);
        // Every channel is answered in time, not only the first. (An answer after the first
        // sets its channel up afresh on the receive thread: read the channels after that.)
        EXPECT_TRUE(WaitFor([&] {
            for (int i = 0; i < s->channelCount.load(); ++i)
                if (s->channels[i].state.load() != CHANNEL_CONNECTED)
                    return false;
            return true;
        }));
        // With three ports and two peers, index 3 is port 3 / 2 = 1 with peer 3 % 2 = 1, and index
        // 5 is port 2 with peer 1: all peers of one port come before the next port.
        for (int i = 0; i < c.ports * c.peers; ++i) {
            EXPECT_EQ(s->channels[i].index, i);
            EXPECT_EQ(s->channels[i].port, &s->ports[i / c.peers]);
            EXPECT_EQ(s->channels[i].peer.port, listener.ports[i % c.peers]);
        }
    }
}

TEST(ConnectTest, SilentPeerTimesOutAndHandshakesRepeat)
{
    SilentPeer silent;
    Opened client;
    const PeerAddress peer = Peer("127.0.0.1", silent.port);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(zltpv3_connect(client.handle, &peer, 1, 200000), ZLTP_ETIMEOUT);
    const auto took = std::chrono::steady_clock::now() - start;
    // The lower bound leaves 10 ms for timer rounding, and the upper one is wide so that a busy
    // machine does not fail the test.
    EXPECT_GE(took, std::chrono::milliseconds(190));
    EXPECT_LT(took, std::chrono::seconds(2));
    // The session keeps trying with its threads running.
    EXPECT_EQ(client.session()->state.load(), STATE_SYN_SENT);
    int handshakes = 0;
    // The low four bits of byte 1 hold the packet type. An empty result means 2 s of silence and
    // ends the loop, so missing repeats fail the count below instead of hanging.
    while (handshakes < 3) {
        const std::vector<uint8_t> d = silent.Receive(2000);
        if (d.empty())
            break;
        handshakes += (d[1] & 0x0F) == PACK_HANDSHAKE;
    }
    EXPECT_GE(handshakes, 3);
}

TEST(ConnectTest, Ipv6Peer)
{
    if (!HaveIpv6Loopback())
        GTEST_SKIP() << "no IPv6 loopback";
    Listener listener({"::1"});
    ASSERT_TRUE(listener.Ok());
    Opened client;
    // The last argument, 1, marks the record as IPv6; the IPv4 records in this file leave it out.
    // Port 0 again leaves the choice to the kernel.
    const PeerAddress local = Peer("::1", 0, 1);
    ASSERT_EQ(zltpv3_bind2(client.handle, nullptr, &local, 0), 0);
    const PeerAddress peer = Peer("::1", listener.ports[0], 1);
    EXPECT_EQ(zltpv3_connect(client.handle, &peer, 1, 5 * kSecond), 0);
}

TEST(ConnectTest, BadPeerRecordsChangeNothing)
{
    PeerAddress good = Peer("127.0.0.1", 9);
    PeerAddress family2 = good;
    family2.family = 2;
    PeerAddress unterminated = good;
    // Fills the whole field, leaving no terminating zero, so a plain string read would run on past
    // its end.
    std::memset(unterminated.address, '1', sizeof unterminated.address);
    PeerAddress unparsed = Peer("999.1.1.1", 9);
    PeerAddress nine[9];
    for (PeerAddress& p : nine)
        p = good;
    struct Case {
        const PeerAddress* peers;
        int count;
    } cases[] = {{&good, 0}, {nine, 9}, {nullptr, 1}, {&family2, 1}, {&unterminated, 1}, {&unparsed, 1}};
    for (const Case& c : cases) {
        // A new session for each case, so that one case cannot leave behind what the next one
        // checks for.
        Opened client;
        EXPECT_EQ(zltpv3_connect(client.handle, c.peers, c.count, 1000), ZLTP_EINVAL);
        // A refusal has to come before any work is done: no port made, no receive thread started,
        // the state still closed. Otherwise a caller who corrects the record could not try again
        // on the same session.
        EXPECT_EQ(client.session()->portCount, 0);
        EXPECT_EQ(client.session()->recvRunning, 0);
        EXPECT_EQ(client.session()->state.load(), STATE_CLOSED);
    }
}

TEST(ConnectTest, SecondConnectAndConnectOnAListenerAreRefused)
{
    SilentPeer silent;
    Opened client;
    const PeerAddress peer = Peer("127.0.0.1", silent.port);
    // The timeout leaves the session in SYN_SENT with its handshakes still going out, so the
    // second call meets a session that is already connecting and gets ZLTP_ESTATE, not another
    // timeout.
    EXPECT_EQ(zltpv3_connect(client.handle, &peer, 1, 1000), ZLTP_ETIMEOUT);
    EXPECT_EQ(zltpv3_connect(client.handle, &peer, 1, 1000), ZLTP_ESTATE);
    Listener listener;
    ASSERT_TRUE(listener.Ok());
    EXPECT_EQ(zltpv3_connect(Handle(listener.session), &peer, 1, 1000), ZLTP_ELISTENING);
}

// The connector's handshake as it left, changed in one field.
std::vector<uint8_t> Changed(std::vector<uint8_t> d, int type, uint32_t sessionId, int chanIndex)
{
    // Byte 1 shares its upper half with other bits, which are kept. The session id starts at byte
    // 12, and byte 22 is the channel index, which is there only in an extended header.
    d[1] = static_cast<uint8_t>((d[1] & 0xF0) | type);
    PutU32(d.data() + 12, sessionId);
    d[22] = static_cast<uint8_t>(chanIndex);
    return d;
}

TEST(SynSentTest, OnlyTheEchoOfOurHandshakeConnects)
{
    SilentPeer peer;
    Opened client;
    // Two peers: the extended header names the channel of each datagram.
    PeerAddress peers[2] = {Peer("127.0.0.1", peer.port), Peer("127.0.0.1", peer.port)};
    // The 1 ms timeout is meant to run out: the session then stays in SYN_SENT with its threads
    // running, and the test can play the peer by hand.
    ASSERT_EQ(zltpv3_connect(client.handle, peers, 2, 1000), ZLTP_ETIMEOUT);
    Session* s = client.session();
    struct sockaddr_in from;
    std::vector<uint8_t> handshake;
    // Both channels send to this one socket, so datagrams of channel 1 are skipped until a
    // handshake of channel 0 turns up. Its source address is kept, because the replies must go
    // back there.
    do {
        handshake = peer.Receive(2000, &from);
        ASSERT_FALSE(handshake.empty());
    } while ((handshake[1] & 0x0F) != PACK_HANDSHAKE || handshake[22] != 0);
    const uint32_t id = s->sessionId;
    // Each datagram is the real handshake with one thing wrong: the type (twice), the session id,
    // or a channel index that this session of two channels does not have.
    const std::vector<uint8_t> refused[] = {
        Changed(handshake, PACK_DATA, id, 0),
        Changed(handshake, PACK_ACK, id, 0),
        Changed(handshake, PACK_HANDSHAKE, id + 1, 0),
        Changed(handshake, PACK_HANDSHAKE, id, 5),
    };
    for (const auto& d : refused)
        peer.SendTo(d, from);
    // Nothing to wait for but time: the receive thread has had ample chance to act.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(s->state.load(), STATE_SYN_SENT);
    EXPECT_EQ(s->channels[0].state.load(), CHANNEL_HANDSHAKE_SENT);
    // The same bytes unchanged are the echo. One connected channel is enough to establish the
    // session, while channel 1 goes on waiting for an echo of its own.
    peer.SendTo(handshake, from);
    EXPECT_TRUE(WaitFor([&] { return s->state.load() == STATE_ESTABLISHED; }));
    EXPECT_EQ(s->channels[0].state.load(), CHANNEL_CONNECTED);
    EXPECT_EQ(s->channels[1].state.load(), CHANNEL_HANDSHAKE_SENT);
}

TEST(SynSentTest, TwoConnectingSessionsAimedAtEachOtherBothTimeOut)
{
    Opened a, b;
    ASSERT_EQ(zltpv3_bind(a.handle, nullptr, "127.0.0.1", 0, 0), 0);
    ASSERT_EQ(zltpv3_bind(b.handle, nullptr, "127.0.0.1", 0, 0), 0);
    // Both sessions were bound to port 0, so the real numbers are read back from the sockets
    // before either side connects.
    const PeerAddress toB = Peer("127.0.0.1", SocketPort(b.session()->ports[0].socket));
    const PeerAddress toA = Peer("127.0.0.1", SocketPort(a.session()->ports[0].socket));
    int resultA = 0;
    // Connect blocks, so one of the two calls needs its own thread for the attempts to overlap.
    // Each side then gets handshakes, but they are the other's and not echoes of its own. The
    // result is read only after the join.
    std::thread other([&] { resultA = zltpv3_connect(a.handle, &toB, 1, 400000); });
    const int resultB = zltpv3_connect(b.handle, &toA, 1, 400000);
    other.join();
    EXPECT_EQ(resultA, ZLTP_ETIMEOUT);
    EXPECT_EQ(resultB, ZLTP_ETIMEOUT);
}

// A received handshake for the session's id, as the parser leaves it.
Pack* Handshake(Session* s, int chanIndex, const std::string& text, Port* port)
{
    // The caller owns the reference taken at the end and releases it after HandlePacket, which
    // does not consume it.
    Pack* p = PackNew(600, 1, 0);
    p->type = PACK_HANDSHAKE;
    p->sessionId = s->sessionId;
    p->chanIndex = p->viaChanIndex = static_cast<uint8_t>(chanIndex);
    p->extended = 1;
    p->payloadOffset = kStagingSize;
    p->port = port;
    p->session = s;
    uint8_t* body = PackPayload(p);
    // Body layout: total length in bytes 0 and 1, two zero bytes, then the option: its code at 4,
    // the text's length at 5 and the text from 6. For "abc" the option adds 2 + 3 = 5 bytes to the
    // head. An empty text leaves the option out altogether.
    int length = kHandshakeHead;
    if (!text.empty()) {
        body[4] = HS_OPT_AUTH;
        body[5] = static_cast<uint8_t>(text.size());
        std::memcpy(body + 6, text.data(), text.size());
        length += 2 + static_cast<int>(text.size());
    }
    PutU16(body, static_cast<uint16_t>(length));
    PutU16(body + 2, 0);
    p->payloadLength = static_cast<uint32_t>(length);
    // An address no channel in these tests starts with, so port 4000 on a channel shows that it
    // was taken from this packet.
    MakeSockAddr(0, "127.0.0.9", 4000, &p->peerAddress);
    p->peerAddressLength = sizeof(struct sockaddr_in);
    PackRef(p);
    return p;
}

// Stores the bare bytes with their count and no check of the size, so the text must fit the field.
void SetText(Session* s, const std::string& text)
{
    std::memcpy(s->authorization.text, text.data(), text.size());
    s->authorization.length = static_cast<int32_t>(text.size());
}

TEST(EstablishedTest, HandshakesThatWouldTakeChannelsOver)
{
    SessionPtr s = QueueOnlySession({0}, 64, true);
    SetText(s.get(), "abc");
    Port* port = &s->ports[0];
    // A connecting session never takes a channel from a handshake.
    Pack* p = Handshake(s.get(), 5, "abc", port);
    EXPECT_EQ(HandlePacket(s.get(), p), ZLTP_EPACKET);
    PackRelease(p);
    EXPECT_EQ(s->channelCount.load(), 1);

    // A handshake on a connected channel is answered with its own body and reported.
    p = Handshake(s.get(), 0, "abc", port);
    // Copied before the call, because the pack may be gone after the release and the answer is
    // compared with it later.
    const std::vector<uint8_t> body(PackPayload(p), PackPayload(p) + p->payloadLength);
    // ZLTP_EHELD reports that the channel was already connected; it does not mean that nothing was
    // done, as the queued answer shows.
    EXPECT_EQ(HandlePacket(s.get(), p), ZLTP_EHELD);
    PackRelease(p);
    std::vector<Queued> queued = Drain(*port);
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].pack->type, PACK_HANDSHAKE_ANSWER);
    EXPECT_EQ(std::vector<uint8_t>(PackPayload(queued[0].pack), PackPayload(queued[0].pack) + queued[0].pack->payloadLength),
              body);
    ReleaseAll(queued);
}

TEST(EstablishedTest, ALateEchoConnectsTheSecondPathWithoutLosingItsData)
{
    // Data came over the second path before its echo did: the echo connects the channel as it
    // stands, so the packet stays in the channel's buffer and is delivered whole.
    SessionPtr s = QueueOnlySession({0, 0}, 64, true);
    // Both channels use port 0. The second is put back to waiting for its echo, while the session
    // as a whole is established already.
    Channel* second = ChannelFind(s.get(), 1);
    ASSERT_NE(second, nullptr);
    second->state = CHANNEL_HANDSHAKE_SENT;
    // Remembered so that a buffer made afresh by the echo would show up as a different pointer,
    // and not only as lost data.
    RcvBuffer* const buffer = second->rcvBuffer;

    Pack* data = PackNew(64, 0, 0);
    data->type = PACK_DATA;
    data->sessionId = s->sessionId;
    data->chanIndex = data->viaChanIndex = 1;
    data->extended = 1;
    data->payloadOffset = kStagingSize;
    data->payloadLength = 5;
    std::memcpy(PackPayload(data), "hello", 5);
    PackRef(data);
    ASSERT_EQ(SessionInsertPacket(s.get(), data), 0);
    PackRelease(data);

    Pack* echo = Handshake(s.get(), 1, "", &s->ports[0]);
    EXPECT_EQ(HandlePacket(s.get(), echo), 0);
    PackRelease(echo);
    EXPECT_EQ(second->state.load(), CHANNEL_CONNECTED);
    EXPECT_EQ(second->rcvBuffer, buffer);
    // The find returns a reference of its own, which has to be released as well.
    Pack* held = RcvBufferFind(second->rcvBuffer, 0, KEY_SEQNO);
    EXPECT_EQ(held, data);
    PackRelease(held);

    char out[16] = {};
    EXPECT_EQ(RecvData(s.get(), out, sizeof out), 5);
    EXPECT_EQ(std::string(out, 5), "hello");
    std::vector<Queued> queued = Drain(s->ports[0]);
    ReleaseAll(queued);
}

TEST(EstablishedTest, AChildAddsAChannelOnlyForItsOwnText)
{
    SessionPtr listener = NewSession(64);
    SessionPtr s = QueueOnlySession({0}, 64, true);
    // Having a parent is what makes this session a child of a listener, and so one that may add
    // channels.
    s->parent = listener.get();
    SetText(s.get(), "abc");
    Port* port = &s->ports[0];
    // One letter differs from the session's text, which is enough for a refusal and leaves the
    // channel count at 1.
    Pack* p = Handshake(s.get(), 3, "abd", port);
    EXPECT_EQ(HandlePacket(s.get(), p), ZLTP_EPACKET);
    PackRelease(p);
    EXPECT_EQ(s->channelCount.load(), 1);

    p = Handshake(s.get(), 3, "abc", port);
    EXPECT_EQ(HandlePacket(s.get(), p), 0);
    PackRelease(p);
    ASSERT_EQ(s->channelCount.load(), 2);
    Channel* added = ChannelFind(s.get(), 3);
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->state.load(), CHANNEL_CONNECTED);
    // The new channel learns its peer's address from the handshake that created it; nothing else
    // in the test supplies one.
    EXPECT_EQ(reinterpret_cast<sockaddr_in&>(added->peerAddress).sin_port, htons(4000));
    std::vector<Queued> queued = Drain(*port);
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].pack->type, PACK_HANDSHAKE);  // the echo goes back unchanged
    ReleaseAll(queued);
    // The link was set by hand and the listener was never told of this child, so it is undone
    // before the two sessions are torn down.
    s->parent = nullptr;
}

TEST(EstablishedTest, GapsCountFromTheHandshakeThatConnectedTheChannel)
{
    // The peer's first handshakes (pathSeq 0-6) were lost before this side heard anything: the
    // echo or handshake that connects the channel starts the count, so the next datagram
    // (pathSeq 8) shows no gap, the one after (10) a gap of one.
    struct Case {
        const char* name;
        bool connecting;  // SynSent echo, else a child's new channel
    } cases[] = {{"echo in SynSent", true}, {"child's new channel", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionPtr listener = NewSession(64);
        SessionPtr s = QueueOnlySession({0}, 64, true);
        SetText(s.get(), "abc");
        int chanIndex = 0;
        if (c.connecting) {
            // Puts the session and its channel back to where connect leaves them, so the handshake
            // below is taken as the awaited echo.
            s->state = STATE_SYN_SENT;
            s->channels[0].state = CHANNEL_HANDSHAKE_SENT;
        } else {
            s->parent = listener.get();
            chanIndex = 3;
        }
        Pack* p = Handshake(s.get(), chanIndex, "abc", &s->ports[0]);
        p->pathSeq = 7;
        EXPECT_EQ(HandlePacket(s.get(), p), 0);
        PackRelease(p);
        Channel* channel = ChannelFind(s.get(), chanIndex);
        ASSERT_NE(channel, nullptr);
        ASSERT_EQ(channel->state.load(), CHANNEL_CONNECTED);
        ASSERT_EQ(s->state.load(), STATE_ESTABLISHED);
        // Counting starts at 7, so 8 is the next in line and nothing is lost; 10 skips 9, which
        // makes one. Had the count begun at 0, the seven lost handshakes would appear as lost
        // data.
        for (uint16_t pathSeq : {8, 10}) {
            Pack* ack = PackNew(16, 0, 0);
            ack->type = PACK_ACK;
            ack->sessionId = s->sessionId;
            ack->chanIndex = ack->viaChanIndex = static_cast<uint8_t>(chanIndex);
            ack->extended = 1;
            ack->payloadOffset = kStagingSize;
            ack->pathSeq = pathSeq;
            PackRef(ack);
            HandlePacket(s.get(), ack);  // an empty report: only the path statistics matter
            PackRelease(ack);
            EXPECT_EQ(channel->totalLost.load(), pathSeq == 8 ? 0u : 1u) << pathSeq;
        }
        std::vector<Queued> queued = Drain(s->ports[0]);
        ReleaseAll(queued);
        s->parent = nullptr;
    }
}

TEST(EstablishedTest, DataFollowsThePeerOnlyPastTheChecks)
{
    SessionPtr s = QueueOnlySession({0}, 64, true);
    // Taken by value, so that the comparison below is with the address as it was before the packet
    // came in.
    const struct sockaddr_storage before = s->channels[0].peerAddress;
    Pack* p = PackNew(16, 0, 0);
    p->type = PACK_DATA;
    // The wrong session id must be caught before the channel's address is touched; otherwise a
    // stray packet could redirect everything the channel sends.
    p->sessionId = s->sessionId + 1;
    p->payloadOffset = kStagingSize;
    p->extended = 1;
    MakeSockAddr(0, "127.0.0.9", 4000, &p->peerAddress);
    p->peerAddressLength = sizeof(struct sockaddr_in);
    PackRef(p);
    EXPECT_EQ(HandlePacket(s.get(), p), ZLTP_EPACKET);
    EXPECT_EQ(std::memcmp(&before, &s->channels[0].peerAddress, sizeof before), 0);
    // The same pack with only the id put right: it is accepted, and the channel now sends to port
    // 4000. It can be used twice because the test still holds its reference.
    p->sessionId = s->sessionId;
    EXPECT_EQ(HandlePacket(s.get(), p), 0);
    EXPECT_EQ(reinterpret_cast<sockaddr_in&>(s->channels[0].peerAddress).sin_port, htons(4000));
    PackRelease(p);
}

// The text comes with a length, so the string is built from that and not from a terminator.
// Returning 0 lets the connection in; Refuse returns 1 and turns it away.
int RecordText(zltpv3_session*, const char* text, int length, void* user)
{
    *static_cast<std::string*>(user) = std::string(text, static_cast<size_t>(length));
    return 0;
}

int Refuse(zltpv3_session*, const char*, int, void*)
{
    return 1;
}

AuthBlob Blob(const std::string& text)
{
    // Zeroed first, since the option is set from the whole struct, including the part behind the
    // text.
    AuthBlob blob = {};
    std::memcpy(blob.text, text.data(), text.size());
    blob.length = static_cast<int32_t>(text.size());
    return blob;
}

TEST(ListenTest, TheAcceptCallbackSeesTheTextAndMayRefuse)
{
    // Declared before the listener, which holds a pointer to it, so that it outlives the listener.
    std::string seen;
    Listener listener({"127.0.0.1"}, 8, [&](Session* s) { s->acceptCallback = {RecordText, &seen}; });
    ASSERT_TRUE(listener.Ok());
    Opened client;
    const AuthBlob blob = Blob("2:305:hello");
    ASSERT_EQ(zltpv3_setopt(client.handle, ZLTP_OPT_AUTH, &blob, sizeof blob), 0);
    const PeerAddress peer = Peer("127.0.0.1", listener.ports[0]);
    ASSERT_EQ(zltpv3_connect(client.handle, &peer, 1, 5 * kSecond), 0);
    // Reading this without a lock relies on the order of events: connect returns only once the
    // listener has answered, and it answers only after the callback has accepted.
    EXPECT_EQ(seen, "2:305:hello");

    Listener refusing({"127.0.0.1"}, 8, [&](Session* s) { s->acceptCallback = {Refuse, nullptr}; });
    ASSERT_TRUE(refusing.Ok());
    Opened refused;
    LogCapture log(3);
    const PeerAddress other = Peer("127.0.0.1", refusing.ports[0]);
    // A refusal is silent on the wire, so the caller sees an ordinary timeout and not an error of
    // its own.
    EXPECT_EQ(zltpv3_connect(refused.handle, &other, 1, 300000), ZLTP_ETIMEOUT);
    // The caller gives up after 300 ms; on a loaded machine the listener may read the
    // request only later.
    EXPECT_TRUE(WaitFor([&] { return log.Text().find("Authorization failed.") != std::string::npos; }));
    // A refused request must leave no child behind for accept to hand out; 1 ms is enough, as the
    // refusal is already in the log.
    EXPECT_EQ(AcceptInternal(refusing.session, 1000), nullptr);
}

TEST(ListenTest, TheConnectionLimitHolds)
{
    // The second argument is the limit on connections. Nobody calls accept here, so a connection
    // counts from the handshake on, and the first client stays open to the end and keeps the only
    // place.
    Listener listener({"127.0.0.1"}, 1);
    ASSERT_TRUE(listener.Ok());
    const PeerAddress peer = Peer("127.0.0.1", listener.ports[0]);
    Opened first, second;
    ASSERT_EQ(zltpv3_connect(first.handle, &peer, 1, 5 * kSecond), 0);
    EXPECT_EQ(zltpv3_connect(second.handle, &peer, 1, 300000), ZLTP_ETIMEOUT);
}

TEST(ListenTest, AChildWhoseTimerCannotBePinnedIsStillLinked)
{
    Listener listener({"127.0.0.1"}, 8, [](Session* s) {
        // A CPU the machine does not have: the kernel refuses the set.
        s->cpuSet.cpus[0] = 1023;
        s->cpuSet.count = 1;
    });
    ASSERT_TRUE(listener.Ok());
    Opened client;
    const PeerAddress peer = Peer("127.0.0.1", listener.ports[0]);
    ASSERT_EQ(zltpv3_connect(client.handle, &peer, 1, 5 * kSecond), 0);
    // Failing to pin the thread costs only the pinning: the child still reaches accept.
    EXPECT_NE(AcceptInternal(listener.session, 5 * kSecond), nullptr);
}

TEST(ListenTest, ClosingTheListenerClosesItsChildren)
{
    Listener listener;
    ASSERT_TRUE(listener.Ok());
    Opened client;
    const PeerAddress peer = Peer("127.0.0.1", listener.ports[0]);
    ASSERT_EQ(zltpv3_connect(client.handle, &peer, 1, 5 * kSecond), 0);
    Session* child = AcceptInternal(listener.session, 5 * kSecond);
    ASSERT_NE(child, nullptr);
    listener.Close();
    // The child was closed along with its listener, so from here on its pointer serves only as a
    // value to look up and must not be followed.
    EXPECT_FALSE(RegistryHas(child));
    uint8_t buffer[16];
    EXPECT_EQ(zltpv3_recv(Handle(child), buffer, sizeof buffer), ZLTP_EINVAL);
    // The client hears the children's FIN.
    EXPECT_TRUE(WaitFor([&] { return zltpv3_recv(client.handle, buffer, sizeof buffer) == ZLTP_ECLOSED; }));
}

} // namespace

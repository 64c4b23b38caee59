// zltp_wirecheck: the library's packet writers and readers on a line protocol, for the
// independent encoder and decoder of wirecheck.py. One request per line on standard input,
// one answer per line on standard output; hex fields use "-" for no bytes.
//
//   HDR type ext probe echo ackEcho seqno timestamp sessionId delayMs pathSeq chan stream via body anc
//       -> the datagram as hex; anc is "-" or "lengthXor,base,member,member..."
//   PARSE hex -> "ok type reserved echo ackEcho seqno timestamp sessionId optLen sendDelay pathSeq
//       ext chan stream via payload options" (options "-" or "lengthXor,base,members...;..."),
//       or "err code"
//   ACKW serial ordered [B base bits bytes] [R chan rtt reserved ordered window drop received
//       peak weight bandwidth echo] [L chan first-last,first-last,...] ... -> body hex or "refused"
//   ACKR hex -> "head serial ordered" then " B base bits bytes" / " R chan ..." / " L chan ranges"
//       / " S type chan" (a block skipped) / " U type chan" (unknown type), or "nohead"
//   HSW text -> handshake body hex;  HSR hex -> "ok text" or "err code"
#include "platform/Log.h"
#include "session/Session.h"
#include "support/TestSession.h"
#include "wire/AckCodec.h"
#include "wire/AncOption.h"
#include "wire/Handshake.h"
#include "wire/Header.h"
#include "wire/Pack.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace zltp;

namespace {

// Both "-" and an empty string give no bytes. An unpaired last digit is dropped: "0aff1" gives 0a
// ff.
std::vector<uint8_t> FromHex(const std::string& text)
{
    std::vector<uint8_t> bytes;
    if (text == "-")
        return bytes;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    return bytes;
}

// Hex of n bytes, "-" for none.
std::string ToHex(const void* data, size_t n)
{
    return n ? testing::ToHex(data, n) : "-";
}

// Decimal numbers between separators. Empty items are skipped, not read as zero, so "5,,7" gives
// two numbers and later ones move up a place.
std::vector<uint32_t> Numbers(const std::string& text, char separator)
{
    std::vector<uint32_t> numbers;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, separator))
        if (!item.empty())
            numbers.push_back(static_cast<uint32_t>(std::stoul(item)));
    return numbers;
}

// Unlike the helper of this name in the test support, it makes no buffers and the result is
// released by a plain delete.
std::unique_ptr<Session> NewSession()
{
    std::unique_ptr<Session> session(new Session());
    session->payloadSize = 1400;
    session->echoWindow = 5000;
    return session;
}

// Several header fields are not handed to the writer directly. The session's start, its last
// accepted ACK and the channel's counters are set so that the writer arrives at the requested
// values, and the time is passed in, so the answer does not depend on the real clock.
std::string Header(std::istringstream& in)
{
    // Read as unsigned and narrowed later, because >> into a uint8_t would take one character, not
    // a number.
    unsigned type, ext, probe, echo, ackEcho, seqno, timestamp, sessionId, delayMs, pathSeq, chan,
        stream, via;
    std::string body, anc;
    in >> type >> ext >> probe >> echo >> ackEcho >> seqno >> timestamp >> sessionId >> delayMs >>
        pathSeq >> chan >> stream >> via >> body >> anc;
    auto session = NewSession();
    session->extended = static_cast<uint8_t>(ext);
    session->sessionId = sessionId;
    session->ackSerialReceived = static_cast<uint16_t>(ackEcho);
    session->startTime = {0, 0};
    // Now is timestamp + delay ms into the session.
    uint64_t nowMs = static_cast<uint64_t>(timestamp) + delayMs;
    // With the session's start at zero, now is also the time into the session: timestamp 1500 and
    // delay 250 make 1750 ms, or 1 s and 750000 us. The 64-bit sum cannot wrap when the timestamp
    // is near the 32-bit limit.
    struct timeval now = {static_cast<time_t>(nowMs / 1000), static_cast<suseconds_t>(nowMs % 1000 * 1000)};
    int64_t nowUs = static_cast<int64_t>(nowMs) * 1000;
    // An echo is requested by placing the last accepted ACK 100 us before now; zero stands for
    // none.
    session->lastAckAccepted = echo ? nowUs - 100 : 0;
    Channel channel{};
    // The sending channel takes via as its index, while chan goes into the pack, so a request can
    // have a pack leave on a channel other than its own.
    channel.index = static_cast<uint8_t>(via);
    channel.pathSeq = static_cast<uint16_t>(pathSeq);

    std::vector<uint8_t> payload = FromHex(body);
    Pack* pack = PackNew(static_cast<uint32_t>(payload.size()), seqno, stream);
    pack->type = static_cast<uint8_t>(type);
    pack->timestamp = timestamp;
    pack->chanIndex = static_cast<uint8_t>(chan);
    pack->payloadOffset = kStagingSize;
    pack->payloadLength = static_cast<uint32_t>(payload.size());
    if (!payload.empty())
        std::memcpy(PackPayload(pack), payload.data(), payload.size());
    if (anc != "-") {
        // The first number is lengthXor, the second the base, and the rest are members:
        // "40,1000,1000,1002" gives two members. Both leading numbers are required, since at()
        // throws without them; members past kMaxAncMembers are ignored.
        std::vector<uint32_t> fields = Numbers(anc, ',');
        AncMembers* members = AncMembersNew();
        members->lengthXor = static_cast<uint16_t>(fields.at(0));
        members->base = fields.at(1);
        for (size_t i = 2; i < fields.size() && members->count < kMaxAncMembers; ++i)
            members->members[members->count++] = fields[i];
        PackAddOption(pack, members);
    }
    // The wire bytes are read only after the writer has returned 0; they must be turned into text
    // before the pack is freed.
    std::string out = PackHeaderWriteAt(session.get(), pack, &channel, static_cast<int>(probe), now) == 0
                          ? ToHex(PackWireStart(pack), PackWireLength(pack))
                          : "err";
    PackFree(pack);
    return out;
}

// The datagram is copied to the pack's staging area and parsed in place, so the fields printed
// afterwards come from the pack itself.
std::string Parse(const std::string& hex)
{
    std::vector<uint8_t> datagram = FromHex(hex);
    // The pack is made for 1400 payload bytes after the staging area. A longer request is cut to
    // that total so the copy fits, and the parser is given the cut length.
    if (datagram.size() > kStagingSize + 1400)
        datagram.resize(kStagingSize + 1400);
    Pack* pack = PackNew(1400, 0, 0);
    if (!datagram.empty())
        std::memcpy(PackStaging(pack), datagram.data(), datagram.size());
    int result = PackParse(pack, static_cast<int>(datagram.size()));
    std::ostringstream out;
    if (result != 0) {
        out << "err " << result;
    } else {
        // The unsigned() casts make one-byte fields print as numbers; a uint8_t would be written
        // as a character.
        out << "ok " << unsigned(pack->type) << ' ' << unsigned(pack->reservedBits) << ' '
            << unsigned(pack->echoValid) << ' ' << pack->ackEcho << ' ' << pack->seqno << ' '
            << pack->timestamp << ' ' << pack->sessionId << ' ' << unsigned(pack->optLen) << ' '
            << pack->sendDelay << ' ' << pack->pathSeq << ' ' << unsigned(pack->extended) << ' '
            << unsigned(pack->chanIndex) << ' ' << pack->streamSeqno << ' ' << unsigned(pack->viaChanIndex)
            << ' ' << ToHex(PackPayload(pack), pack->payloadLength) << ' ';
        if (pack->optionCount == 0)
            out << '-';
        // Options are joined by ";" and the numbers within one by ",": two of them could read
        // "40,7,7,9;12,20,20".
        for (int i = 0; i < pack->optionCount; ++i) {
            const AncMembers* m = pack->options[i];
            out << (i ? ";" : "") << m->lengthXor << ',' << m->base;
            for (int j = 0; j < m->count; ++j)
                out << ',' << m->members[j];
        }
    }
    PackFree(pack);
    return out.str();
}

// Blocks are written in the order of the request. The first one the writer refuses ends the work,
// and the answer is then "refused" with no partial body.
std::string AckWrite(std::istringstream& in)
{
    unsigned serial, ordered;
    in >> serial >> ordered;
    std::vector<uint8_t> body(1400);
    AckWriter writer(body.data(), body.size());
    if (!writer.Head(static_cast<uint16_t>(serial), ordered))
        return "refused";
    std::string kind;
    while (in >> kind) {
        bool ok = true;
        if (kind == "B") {
            unsigned base, bits;
            std::string bytes;
            in >> base >> bits >> bytes;
            std::vector<uint8_t> raw = FromHex(bytes);
            // Padded with zeros or cut to 32 bytes, so the writer has room for 256 bits to read
            // however few bytes the request gave.
            raw.resize(32, 0);
            ok = writer.Bitmap(base, raw.data(), bits);
        } else if (kind == "R") {
            unsigned chan, rtt, reserved, ord, window, drop, received, peak, weight, bw, echo;
            in >> chan >> rtt >> reserved >> ord >> window >> drop >> received >> peak >> weight >> bw >> echo;
            // The values are given by position and must follow the order in which AckReport
            // declares its members. The casts are needed because braces do not allow narrowing;
            // they keep the low 16 bits, so an rtt of 65537 becomes 1.
            AckReport r{static_cast<uint16_t>(rtt), static_cast<uint16_t>(reserved), ord, window,
                        static_cast<uint16_t>(drop), static_cast<uint16_t>(received),
                        static_cast<uint16_t>(peak), static_cast<uint16_t>(weight), bw, echo};
            ok = writer.Report(static_cast<uint8_t>(chan), r);
        } else if (kind == "L") {
            unsigned chan;
            std::string ranges;
            in >> chan >> ranges;
            ok = writer.LossBegin(static_cast<uint8_t>(chan));
            // A lone "-" becomes an empty list, which asks for a loss block without ranges.
            // "5-9,12-12" adds 5 to 9 and then the single number 12; each range needs both ends,
            // as at(1) throws otherwise.
            std::stringstream list(ranges == "-" ? "" : ranges);
            std::string range;
            // Stops at the first refused range, and is not entered if the block could not be
            // begun.
            while (ok && std::getline(list, range, ',')) {
                std::vector<uint32_t> fl = Numbers(range, '-');
                ok = writer.LossAdd(fl.at(0), fl.at(1));
            }
            writer.LossEnd();
        }
        if (!ok)
            return "refused";
    }
    return ToHex(body.data(), writer.Length());
}

// Without a readable head nothing else is tried. After it, Next hands out one block at a time and
// the type decides which reader unpacks it. A bitmap or report whose reader refuses it is shown as
// "S" and the walk goes on to the next block.
std::string AckRead(const std::string& hex)
{
    std::vector<uint8_t> body = FromHex(hex);
    // Gives the reader a real address for an empty body, whose vector may have a null data(); the
    // size passed is still 0.
    uint8_t none = 0;
    AckReader reader(body.empty() ? &none : body.data(), body.size());
    AckHead head;
    if (!reader.Head(&head))
        return "nohead";
    std::ostringstream out;
    out << "head " << head.serial << ' ' << head.ordered;
    AckBlock block;
    while (reader.Next(&block)) {
        if (block.type == ACK_BLOCK_BITMAP) {
            uint32_t base, bits;
            const uint8_t* bytes;
            // The byte count is rounded up, so 9 bits print 2 bytes.
            if (AckReadBitmap(block, &base, &bytes, &bits))
                out << " B " << base << ' ' << bits << ' ' << ToHex(bytes, (bits + 7) / 8);
            else
                out << " S 2 " << unsigned(block.chanIndex);
        } else if (block.type == ACK_BLOCK_REPORT) {
            AckReport r;
            if (AckReadReport(block, &r))
                out << " R " << unsigned(block.chanIndex) << ' ' << r.rtt << ' ' << r.reserved << ' '
                    << r.ordered << ' ' << r.window << ' ' << r.drop << ' ' << r.received << ' '
                    << r.burstPeak << ' ' << r.burstWeight << ' ' << r.bandwidth << ' ' << r.echoTime;
            else
                out << " S 1 " << unsigned(block.chanIndex);
        } else if (block.type == ACK_BLOCK_LOSS) {
            out << " L " << unsigned(block.chanIndex) << ' ';
            // Loss blocks have no "S" answer: the ranges are listed until the reader gives no
            // more, and "-" shows that there were none.
            AckLossReader loss(block);
            uint32_t first, last;
            bool any = false;
            while (loss.Next(&first, &last)) {
                out << (any ? "," : "") << first << '-' << last;
                any = true;
            }
            if (!any)
                out << '-';
        } else {
            out << " U " << unsigned(block.type) << ' ' << unsigned(block.chanIndex);
        }
    }
    return out.str();
}

std::string HandshakeWrite(const std::string& hex)
{
    auto session = NewSession();
    std::vector<uint8_t> text = FromHex(hex);
    if (!text.empty())
        std::memcpy(session->authorization.text, text.data(), text.size() < 512 ? text.size() : 512);
    // Copy and length use the same limit of 512, so a text of 600 bytes is cut and its length
    // given as 512.
    session->authorization.length = static_cast<int32_t>(text.size() < 512 ? text.size() : 512);
    uint8_t body[1400];
    int length = HandshakeBodyWrite(session.get(), nullptr, body, sizeof body);
    return ToHex(body, static_cast<size_t>(length));
}

// The body is read into a new session, and the text is taken back from that session's
// authorization only when the reader returns 0.
std::string HandshakeRead(const std::string& hex)
{
    auto session = NewSession();
    std::vector<uint8_t> body = FromHex(hex);
    uint8_t none = 0;
    int result = HandshakeBodyRead(session.get(), body.empty() ? &none : body.data(),
                                   static_cast<int>(body.size()));
    if (result != 0)
        return "err " + std::to_string(result);
    return "ok " + ToHex(reinterpret_cast<const uint8_t*>(session->authorization.text),
                         static_cast<size_t>(session->authorization.length));
}

} // namespace

// Each handler makes its own session or pack, so no request depends on an earlier one. HDR and
// ACKW take the rest of the line as a stream because they have many fields; the other verbs take a
// single word.
int main()
{
    zltpv3_set_log(0);
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string verb;
        in >> verb;
        std::string rest;
        if (verb == "HDR") {
            std::cout << Header(in) << '\n';
        } else if (verb == "PARSE") {
            in >> rest;
            std::cout << Parse(rest) << '\n';
        } else if (verb == "ACKW") {
            std::cout << AckWrite(in) << '\n';
        } else if (verb == "ACKR") {
            in >> rest;
            std::cout << AckRead(rest) << '\n';
        } else if (verb == "HSW") {
            in >> rest;
            std::cout << HandshakeWrite(rest) << '\n';
        } else if (verb == "HSR") {
            in >> rest;
            std::cout << HandshakeRead(rest) << '\n';
        } else {
            std::cout << "unknown\n";
        }
    }
    // Each handler that makes a pack frees it before it returns, so a live pack at the end of
    // input means a leak somewhere in the run, reported as exit status 3.
    return PackLiveCount() == 0 ? 0 : 3;
}

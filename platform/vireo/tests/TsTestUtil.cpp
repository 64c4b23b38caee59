/*
 * Builds table sections byte by byte, turns them into transport packets, feeds these to a
 * container and records what it reports as short text lines. The section builders assemble only
 * the table body and pass it to a common helper for the header. Recorder guards its lines and last
 * values with one lock, because reports may arrive on another thread than the one reading them.
 * Timeouts need two steps: a test moves the FakeClock, then lets RunSchedule process the events
 * that are due.
 */
#include "TsTestUtil.h"

#include <cstring>
#include <fstream>
#include <iterator>

#include "vireo/SectionPacketizer.h"
#include "vireo/SectionWriter.h"

namespace VireoTest {

Bytes ToBytes(const Slice& s) { return Bytes(s.GetBegin(), s.GetBegin() + s.GetSize()); }

Slice ToSlice(const Bytes& b) { return Slice::Clone(b.data(), static_cast<unsigned int>(b.size())); }

void Append(Bytes& out, const std::string& text) { out.insert(out.end(), text.begin(), text.end()); }

namespace {

// Takes only the bytes that follow the common section header. The defaults describe a table that
// fits in one section, numbered 0 of 0.
Slice One(uint8_t tableId, uint16_t extension, uint8_t version, const Bytes& body, uint8_t number = 0,
          uint8_t last = 0, bool privateBit = false) {
  Vireo::SectionHeader_t h;
  h.tableId = tableId;
  h.tableIdExtension = extension;
  h.version = version;
  h.privateIndicator = privateBit;
  return Vireo::SectionWriter::WriteSection(h, number, last, body.data(), static_cast<unsigned int>(body.size()),
                                            4093);
}

// Appends the high byte first, as the tables need: 0x1234 becomes 0x12 0x34.
void Put16(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}

}  // namespace

Slice PatSection(uint16_t tsid, uint8_t version, const std::vector<std::pair<uint16_t, uint16_t>>& programs,
                 uint8_t number, uint8_t last) {
  Bytes body;
  for (const auto& p : programs) {
    Put16(body, p.first);
    // The three reserved bits above the 13-bit PID are set to one, so PID 0x100 is written as E1
    // 00.
    Put16(body, static_cast<uint16_t>(0xE000 | p.second));
  }
  return One(0x00, tsid, version, body, number, last);
}

Slice PmtSection(uint16_t program, uint8_t version, uint16_t pcrPid, const std::vector<Es>& streams,
                 const Bytes& programInfo) {
  Bytes body;
  Put16(body, static_cast<uint16_t>(0xE000 | pcrPid));
  // The length shares its 16 bits with four reserved ones, so it has to stay below 4096; a larger
  // value would run into them and be read back wrong.
  Put16(body, static_cast<uint16_t>(0xF000 | programInfo.size()));
  body.insert(body.end(), programInfo.begin(), programInfo.end());
  for (const Es& es : streams) {
    body.push_back(es.type);
    Put16(body, static_cast<uint16_t>(0xE000 | es.pid));
    Put16(body, static_cast<uint16_t>(0xF000 | es.descriptors.size()));
    body.insert(body.end(), es.descriptors.begin(), es.descriptors.end());
  }
  return One(0x02, program, version, body);
}

Slice CatSection(uint8_t version, const Bytes& descriptors) { return One(0x01, 0xFFFF, version, descriptors); }

Slice SdtSection(uint16_t tsid, uint8_t version, const std::vector<Service>& services) {
  Bytes body = {0x00, 0x01, 0xFF};
  for (const Service& s : services) {
    // The 3 counts the type byte and the two string length bytes. Provider "AB" and name "News"
    // give 3 + 2 + 4 = 9, and with tag and length byte the descriptor takes 11 bytes. The length
    // is a single byte, so both strings together may have at most 252 characters.
    Bytes d = {0x48, static_cast<uint8_t>(3 + s.provider.size() + s.name.size()), s.type,
               static_cast<uint8_t>(s.provider.size())};
    d.insert(d.end(), s.provider.begin(), s.provider.end());
    d.push_back(static_cast<uint8_t>(s.name.size()));
    d.insert(d.end(), s.name.begin(), s.name.end());
    Put16(body, s.id);
    body.push_back(0xFC);
    Put16(body, static_cast<uint16_t>(0x8000 | d.size()));
    body.insert(body.end(), d.begin(), d.end());
  }
  return One(0x42, tsid, version, body, 0, 0, true);
}

Slice MgtSection(uint8_t version, const std::vector<std::pair<uint16_t, uint16_t>>& typeAndPid) {
  Bytes body = {0x00};
  Put16(body, static_cast<uint16_t>(typeAndPid.size()));
  for (const auto& t : typeAndPid) {
    Put16(body, t.first);
    Put16(body, static_cast<uint16_t>(0xE000 | t.second));
    // Every table is announced with version 1, a size of 100 bytes and no descriptors, whatever is
    // really sent on its PID.
    body.push_back(0xE0 | 1);
    body.insert(body.end(), {0, 0, 0, 100});
    Put16(body, 0xF000);
  }
  Put16(body, 0xF000);
  return One(0xC7, 0, version, body, 0, 0, true);
}

Slice TvctSection(uint16_t tsid, uint8_t version, const std::vector<Channel>& channels) {
  Bytes body = {0x00, static_cast<uint8_t>(channels.size())};
  for (const Channel& c : channels) {
    // The name field always takes seven 16-bit units: shorter names are padded with zeros and
    // longer ones cut.
    for (int i = 0; i < 7; ++i)
      Put16(body, i < static_cast<int>(c.name.size()) ? c.name[i] : 0);
    // Four reserved bits, ten bits of major and ten of minor number are spread over three bytes.
    // Channel 5.1 becomes F0 14 01.
    body.push_back(static_cast<uint8_t>(0xF0 | (c.major >> 6)));
    body.push_back(static_cast<uint8_t>(((c.major & 0x3F) << 2) | (c.minor >> 8)));
    body.push_back(static_cast<uint8_t>(c.minor));
    body.push_back(0x04);                   // modulation
    body.insert(body.end(), {0, 0, 0, 0});  // carrier
    Put16(body, tsid);
    Put16(body, c.program);
    Put16(body, 0x0D02);                    // flags, service type 2
    Put16(body, c.program);                 // source id
    Put16(body, 0xFC00);                    // no descriptors
  }
  Put16(body, 0xFC00);
  return One(0xC8, tsid, version, body, 0, 0, true);
}

// The packetizer lives for this call only, so continuity is up to the caller: counter must follow
// on from the last packet sent on this PID.
std::vector<Vireo::TsPacket> Packets(uint16_t pid, const std::vector<Slice>& sections, uint8_t counter) {
  return Vireo::SectionPacketizer(pid, counter).Packetize(sections);
}

// Short input is filled up with 0xFF and long input cut, so the packet always has full size, but
// nothing here makes its header valid.
Vireo::TsPacket RawPacket(const Bytes& bytes) {
  Slice s(Vireo::TsPacket::SIZE);
  std::memset(s.GetBegin(), 0xFF, s.GetSize());
  std::memcpy(s.GetBegin(), bytes.data(), std::min<size_t>(bytes.size(), s.GetSize()));
  return Vireo::TsPacket(s);
}

void Feed(Vireo::TsContainer& container, const std::vector<Vireo::TsPacket>& packets) {
  for (const Vireo::TsPacket& p : packets)
    container.GetDemultiplexer()->PutTsPacket(p);
}

std::vector<Vireo::TsPacket> ReadTsFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // The extra parentheses keep this from being parsed as a function declaration. A file that
  // cannot be opened gives no bytes and so no packets.
  Bytes all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<Vireo::TsPacket> packets;
  Slice buffer = ToSlice(all);
  // Packets are taken from offset 0 without searching for a sync byte, and an incomplete tail is
  // dropped: 400 bytes give two packets.
  for (unsigned int at = 0; at + 188 <= buffer.GetSize(); at += 188)
    packets.push_back(Vireo::TsPacket(buffer.Subslice(at, 188)));
  return packets;
}

void Recorder::Add(const std::string& what, const Vireo::SectionList& l) {
  std::lock_guard<std::mutex> lock(m_Lock);
  m_Lines.push_back(what + " v" + std::to_string(l.GetVersion()));
  // One list is kept for all tables together, so LastList() returns whichever report came last.
  m_LastList = l;
}

void Recorder::OnProgramMap(const Vireo::TsContainer::ProgramMap_t& map) {
  std::lock_guard<std::mutex> lock(m_Lock);
  m_Lines.push_back("MAP " + std::to_string(map.size()));
  m_LastMap = map;
}

void Recorder::SubscribeAll(Vireo::TsContainer& c) {
  Vireo::PsiAccess& psi = c.GetPsiAccess();
  psi.Subscribe(Vireo::PsiAccess::PSI_TABLE_PAT, Vireo::PsiAccess::PSI_CHANGE_NEW, Bound(*this, &Recorder::OnNewPat));
  psi.Subscribe(Vireo::PsiAccess::PSI_TABLE_PAT, Vireo::PsiAccess::PSI_CHANGE_CLEARED,
                Bound(*this, &Recorder::OnClearedPat));
  psi.Subscribe(Vireo::PsiAccess::PSI_TABLE_PMT, Vireo::PsiAccess::PSI_CHANGE_NEW, Bound(*this, &Recorder::OnNewPmt));
  psi.Subscribe(Vireo::PsiAccess::PSI_TABLE_PMT, Vireo::PsiAccess::PSI_CHANGE_CLEARED,
                Bound(*this, &Recorder::OnClearedPmt));
  psi.Subscribe(Vireo::PsiAccess::PSI_TABLE_CAT, Vireo::PsiAccess::PSI_CHANGE_NEW, Bound(*this, &Recorder::OnNewCat));
  psi.Subscribe(Vireo::PsiAccess::PSI_TABLE_CAT, Vireo::PsiAccess::PSI_CHANGE_CLEARED,
                Bound(*this, &Recorder::OnClearedCat));
}

void Recorder::SubscribeMap(Vireo::TsContainer& c) {
  c.SubscribeProgramMap(XP::INTERNAL::GetFunctorFactory(&Recorder::OnProgramMap).Bind<&Recorder::OnProgramMap>(this));
}

std::vector<std::string> Recorder::Take() {
  std::lock_guard<std::mutex> lock(m_Lock);
  std::vector<std::string> lines;
  // Swapping under the lock puts each line into exactly one batch, even while another thread is
  // adding.
  lines.swap(m_Lines);
  return lines;
}

std::vector<std::string> Recorder::Lines() {
  std::lock_guard<std::mutex> lock(m_Lock);
  return m_Lines;
}

Vireo::TsContainer::ProgramMap_t Recorder::LastMap() {
  std::lock_guard<std::mutex> lock(m_Lock);
  return m_LastMap;
}

Vireo::SectionList Recorder::LastList() {
  std::lock_guard<std::mutex> lock(m_Lock);
  return m_LastList;
}

namespace {
template <void (Recorder::*M)(const Vireo::SectionList&)>
Vireo::PsiAccess::Receiver_t BindOne(Recorder& r) {
  return XP::INTERNAL::GetFunctorFactory(M).template Bind<M>(&r);
}
}  // namespace

// The functor refers to r, which must outlive the subscription. Tests also unsubscribe with a
// freshly made functor, so equal arguments must keep giving an equal binding.
Vireo::PsiAccess::Receiver_t Bound(Recorder& r, void (Recorder::*m)(const Vireo::SectionList&)) {
  // Member pointers are template arguments of Bind: pick the instantiation by value.
  if (m == &Recorder::OnNewPat) return BindOne<&Recorder::OnNewPat>(r);
  if (m == &Recorder::OnClearedPat) return BindOne<&Recorder::OnClearedPat>(r);
  if (m == &Recorder::OnNewPmt) return BindOne<&Recorder::OnNewPmt>(r);
  if (m == &Recorder::OnClearedPmt) return BindOne<&Recorder::OnClearedPmt>(r);
  if (m == &Recorder::OnNewCat) return BindOne<&Recorder::OnNewCat>(r);
  if (m == &Recorder::OnClearedCat) return BindOne<&Recorder::OnClearedCat>(r);
  if (m == &Recorder::OnNewSdt) return BindOne<&Recorder::OnNewSdt>(r);
  if (m == &Recorder::OnClearedSdt) return BindOne<&Recorder::OnClearedSdt>(r);
  if (m == &Recorder::OnNewMgt) return BindOne<&Recorder::OnNewMgt>(r);
  // Any handler not listed above ends up here, so a new one in Recorder needs its own line or its
  // reports are recorded as a cleared MGT.
  return BindOne<&Recorder::OnClearedMgt>(r);
}

namespace {
// A plain bool is enough because Run is called from ProcessSchedule on the very thread that polls
// it.
struct Marker {
  bool ran = false;
  void Run() { ran = true; }
};
}  // namespace

void RunSchedule(XP::CSchedule& schedule, unsigned int ms) {
  // Events run in trigger order, so once a marker due after ms has run, so has every event
  // due before it.
  Marker marker;
  // The extra millisecond places the marker behind events due at exactly ms. It lives on the
  // stack, so the loop must not end before it has run.
  schedule.AddEvent(XP::INTERNAL::GetFunctorFactory(&Marker::Run).Bind<&Marker::Run>(&marker), ms + 1, false);
  while (!marker.ran)
    schedule.ProcessSchedule();
}

// Bound to this object rather than to a value, so changing now later takes effect in a container
// that already has the functor; the clock must outlive that use.
XP::CFunctor<uint64_t()> FakeClock::Functor() {
  return XP::INTERNAL::GetFunctorFactory(&FakeClock::Now).Bind<&FakeClock::Now>(this);
}

}  // namespace VireoTest

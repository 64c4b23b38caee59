// The call forms the system's parts use on the media layer, compiled and run once: the
// bindings the control objects and plug-ins make between stages, the plug-in interfaces
// through small implementations, the caption value types, and the bit writer.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

#include "Time.h"
#include "vireo/AccessUnit.h"
#include "vireo/AdpContainer.h"
#include "vireo/AncCommon.h"
#include "vireo/BitrateCalculator.h"
#include "vireo/BitstreamWriter.h"
#include "vireo/BufferPool.h"
#include "vireo/CcPacket_t.h"
#include "vireo/FrameDropper.h"
#include "vireo/HlsTsInput.h"
#include "vireo/NetAddress.h"
#include "vireo/NetOutputIf.h"
#include "vireo/NetRealTimeScheduler.h"
#include "vireo/NetTimeImpairer.h"
#include "vireo/PreciseScheduler.h"
#include "vireo/RealTimeStc.h"
#include "vireo/ScopeExit.h"
#include "vireo/SrtModule.h"
#include "vireo/SubtitlePesData_t.h"
#include "vireo/TsBitrateCalculator.h"
#include "vireo/TsExtractor.h"
#include "vireo/TsInputIpSocket.h"
#include "vireo/TsNetEncapsulator.h"
#include "vireo/TsRtTimestamper.h"
#include "vireo/TsTimestampCalculator.h"
#include "vireo/TsTransportGenerator.h"
#include "vireo/UrlContainer.h"
#include "vireo/VideoCodecInfo_t.h"
#include "vireo/ZixiTsInput.h"
#include "vireo/ZixiTsOutput.h"
#include "vireo/ZltpTsInput.h"

namespace {

using XP::INTERNAL::GetFunctorFactory;

// A packet source of a plug-in, as srtplug's would be.
class FakeSrtInput : public Vireo::SrtTsInput {
 public:
  void Start() override {}
  void Stop() override {}
  // Keeps the whole configuration, so a test can read back what was set.
  void Configure(const Vireo::SrtInputConfig_t& c) override { config = c; }
  Vireo::SrtInputStatus_t GetStatus(bool) override { return Vireo::SrtInputStatus_t(); }
  // Counts have a subscriber list of their own, separate from the one SendPacket feeds, so a
  // receiver of packets gets no counts unless it subscribes here too.
  void SubscribeTpPerSrtPacket(const CountFunctor_t& f) override { counts += f; }
  void UnsubscribeTpPerSrtPacket(const CountFunctor_t& f) override { counts -= f; }
  // Sends the packet first and the message's count after it, both on the calling thread. A
  // subscriber therefore handles each packet under the count of the message before.
  void Deliver(const Vireo::TsPacket& p, unsigned int perMessage) {
    SendPacket(p);
    counts(perMessage);
  }
  Vireo::SrtInputConfig_t config;
  XP::CSubscriberList<void(unsigned int)> counts;
};

class FakeSrtOutput : public Vireo::SrtTsOutput {
 public:
  void SendPacket(const Vireo::TsPacket&) override { ++packets; }
  void SetBitrate(unsigned int) override {}
  void Pause(bool) override {}
  void Configure(const Vireo::SrtOutputConfig_t&) override {}
  void SetTpPerPacket(unsigned int n) override { perPacket = n; }
  Vireo::SrtOutputStatus_t GetStatus(bool) override { return Vireo::SrtOutputStatus_t(); }
  unsigned int packets = 0, perPacket = 0;
};

class FakeModule : public Vireo::SrtModule {
 public:
  // Returns a plain new object, so the caller takes ownership; the test below puts it straight
  // into a unique_ptr.
  Vireo::SrtTsInput* CreateSrtTsInput() override { return new FakeSrtInput(); }
  Vireo::SrtTsOutput* CreateSrtTsOutput() override { return new FakeSrtOutput(); }
};

class FakeOutput : public Vireo::NetOutputIf {
 public:
  void SendFrame(const Vireo::EthFrame&) override { ++frames; }
  // Reports the configured state at once, whatever name is given, so no real network interface is
  // needed.
  void ConfigureIf(const std::string&) override { RaiseConfigState(ConfigStateConfigured); }
  void SetTimeout(uint64_t) override {}
  unsigned int frames = 0;
};

// Empty receivers for the RTMP callbacks. Only their parameter lists matter: each must match the
// functor type it is bound to, or the test does not compile.
struct RtmpSide {
  void ReceiveProgramMap(const std::map<uint32_t, Vireo::Program>&) {}
  void ReceiveAu(uint32_t, uint32_t, const Vireo::AccessUnit&) {}
  void ReceiveTsPacket(const Vireo::TsPacket&, unsigned long long) {}
};

// Most of this test is proved by compiling and by running without a crash. Packets flow only
// through the first chain, from the SRT input to the output; the later chains are wired and
// switched on but get no packets.
TEST(CallFormsTest, StagesBindAsTheSystemWiresThem) {
  // SRT input -> timestamper -> encapsulator (count from the input's messages) -> raw output.
  std::shared_ptr<Vireo::SrtModule> module(new FakeModule());
  std::unique_ptr<Vireo::SrtTsInput> input(module->CreateSrtTsInput());
  Vireo::TsRtTimestamper timestamper;
  Vireo::TsNetEncapsulator encapsulator;
  FakeOutput output;
  // The method is named twice: as an argument, from which the factory deduces the signature, and
  // as a template argument, which fixes the function to call at compile time. The object's address
  // comes last.
  auto put = GetFunctorFactory(&Vireo::TsRtTimestamper::PutPacket).Bind<&Vireo::TsRtTimestamper::PutPacket>(&timestamper);
  auto add = GetFunctorFactory(&Vireo::TsNetEncapsulator::AddPacket).Bind<&Vireo::TsNetEncapsulator::AddPacket>(&encapsulator);
  auto count = GetFunctorFactory(&Vireo::TsNetEncapsulator::SetTpPerPacket)
                   .Bind<&Vireo::TsNetEncapsulator::SetTpPerPacket>(&encapsulator);
  auto send = GetFunctorFactory(&FakeOutput::SendFrame).Bind<&FakeOutput::SendFrame>(&output);
  // The functors are kept in variables because the same ones are handed to Unsubscribe below, and
  // two of them, add and send, serve again in the transmitter's chain.
  input->Subscribe(put);
  input->SubscribeTpPerSrtPacket(count);
  timestamper.Subscribe(add);
  encapsulator.Subscribe(send);
  Vireo::EncapConfig_t config;
  config.sourceMac = Vireo::GetNicMacAddress("eth1");
  config.destinationIp = XP::CIpAddress("227.11.22.33");
  config.destinationMac = Vireo::GetMulticastMacAddress(config.destinationIp);
  config.useLastTimestamp = true;
  encapsulator.ConfigureEncapsulator(config);
  XP::CSlice<unsigned char> bytes(188);
  bytes[0] = 0x47;
  // The cast is needed because Deliver exists only in the fake, and it holds because FakeModule
  // creates nothing else. The first call leaves one packet waiting in the encapsulator and then
  // sets the count to 2; the second call brings the second packet, which completes the frame.
  static_cast<FakeSrtInput*>(input.get())->Deliver(Vireo::TsPacket(bytes), 2);
  static_cast<FakeSrtInput*>(input.get())->Deliver(Vireo::TsPacket(bytes), 2);
  EXPECT_EQ(1u, output.frames) << "two packets per message give one frame of two";
  input->Unsubscribe(put);
  input->UnsubscribeTpPerSrtPacket(count);
  timestamper.Unsubscribe(add);
  // The encapsulator and the output are used again below. Left subscribed, send would take frames
  // straight from the encapsulator as well as through the dropper, scheduler and impairer.
  encapsulator.Unsubscribe(send);

  // Socket input -> SRT output with the IP status setting the count.
  Vireo::TsInputIpSocket socket;
  FakeSrtOutput srtOut;
  // An adapter: the status subscription delivers a whole IpStatus_t while the output wants a
  // number, so Process picks out the packets per datagram. It holds a plain pointer, so srtOut
  // must outlive its use.
  struct StatusReceiver {
    void Process(const Vireo::TsInputIp::IpStatus_t& s) { output->SetTpPerPacket(s.packetsPerDatagram); }
    Vireo::SrtTsOutput* output;
  } receiver{&srtOut};
  socket.SubscribeIpStatus(GetFunctorFactory(&StatusReceiver::Process).Bind<&StatusReceiver::Process>(&receiver));
  // Bound through the base class, as code that knows only the interface would do it. SendPacket is
  // virtual, so the call still lands in FakeSrtOutput. The socket is neither configured nor
  // started here.
  socket.Subscribe(GetFunctorFactory(&Vireo::SrtTsOutput::SendPacket).Bind<&Vireo::SrtTsOutput::SendPacket>(
      static_cast<Vireo::SrtTsOutput*>(&srtOut)));

  // The transmitter's chain: calculator -> encapsulator -> dropper -> scheduler -> impairer.
  Vireo::TsTimestampCalculator calculator;
  Vireo::FrameDropper dropper;
  Vireo::NetRealTimeScheduler scheduler;
  Vireo::NetTimeImpairer impairer;
  calculator.Subscribe(add);
  // From here each stage is subscribed to the one before it, and the chain ends in the same
  // FakeOutput as the first.
  encapsulator.Subscribe(GetFunctorFactory(&Vireo::FrameDropper::DropFrame).Bind<&Vireo::FrameDropper::DropFrame>(&dropper));
  dropper.Subscribe(GetFunctorFactory(&Vireo::NetRealTimeScheduler::ScheduleFrame)
                        .Bind<&Vireo::NetRealTimeScheduler::ScheduleFrame>(&scheduler));
  scheduler.Subscribe(GetFunctorFactory(&Vireo::NetTimeImpairer::ImpairFrame).Bind<&Vireo::NetTimeImpairer::ImpairFrame>(&impairer));
  impairer.Subscribe(send);
  scheduler.EnableSchedule(true);
  scheduler.TransmitFrames(true);
  dropper.DropOneFrame(true);
  // Default-constructed functors are enough to exercise the two subscribe calls; no state is
  // raised, since this test does not call ConfigureIf.
  output.SubscribeConfigState(Vireo::NetOutputIf::ConfigStateFunctor_t());
  output.SubscribeOutputOverflow(Vireo::NetOutputIf::OverflowFunctor_t());
  Vireo::BitrateCalculator bitrate;
  // The time is in 27 MHz ticks, so 27,000,000 is one second. One sample does not make the rate
  // stable.
  bitrate.AddBytes(188, 27000000ull);
  EXPECT_FALSE(bitrate.IsStable(27000000ull));
  bitrate.Reset();

  // RTMP: container callbacks and the generator's packets.
  RtmpSide rtmp;
  // Stored in the container's own functor types rather than auto, so a receiver whose signature
  // differs fails to compile. The void casts below only keep the compiler from warning about
  // unused variables.
  Vireo::UrlContainer::ProgramMapFunctor_t map =
      GetFunctorFactory(&RtmpSide::ReceiveProgramMap).Bind<&RtmpSide::ReceiveProgramMap>(&rtmp);
  Vireo::UrlContainer::AccessUnitFunctor_t au = GetFunctorFactory(&RtmpSide::ReceiveAu).Bind<&RtmpSide::ReceiveAu>(&rtmp);
  (void)map;
  (void)au;
  Vireo::TsTransportGenerator generator;
  generator.SubscribeTsPacket(GetFunctorFactory(&RtmpSide::ReceiveTsPacket).Bind<&RtmpSide::ReceiveTsPacket>(&rtmp));
  std::shared_ptr<Vireo::RealTimeStc> stc = std::make_shared<Vireo::RealTimeStc>();
  // 90000 ticks of the 90 kHz clock times 300 make 27,000,000 ticks of 27 MHz, one second of
  // stream time. The second value is the current reading of the local 27 MHz clock.
  stc->UpdateClock(Vireo::Pcr(90000 * 300), Vireo::Pcr(XP::Time::GetTicks27M()));
  generator.SetStc(4096, stc);
  generator.UnsubscribeTsPacket(GetFunctorFactory(&RtmpSide::ReceiveTsPacket).Bind<&RtmpSide::ReceiveTsPacket>(&rtmp));

  // The extractor as the SRT input uses it, and a scope's exit action.
  Vireo::TsExtractor extractor;
  int exits = 0;
  // The exit action is a bound method, so the counter reaches the local variable through a
  // pointer.
  struct Counter {
    void Hit() { ++*n; }
    int* n;
  } counter{&exits};
  { Vireo::ScopeExit exit(GetFunctorFactory(&Counter::Hit).Bind<&Counter::Hit>(&counter)); }
  // The inner braces have closed by now, which is what ran the action.
  EXPECT_EQ(1, exits);
  Vireo::BufferPool pool(1000, 1522);
  // The buffer has the size given as the pool's second argument.
  EXPECT_EQ(1522u, pool.GetBuffer().GetSize());
  Vireo::TsBitrateCalculator tsRate;
  tsRate.PutTsPacket(Vireo::TsPacket(bytes));
  (void)tsRate.CalculateBitrate();
}

TEST(CallFormsTest, CaptionValueTypes) {
  // The default frame rate is 0 over 1, so dividing the two gives 0 and not a division by zero.
  Vireo::VideoCodecInfo_t info;
  EXPECT_EQ(0u, info.height);
  EXPECT_EQ(0u, info.frameRateNumerator);
  EXPECT_EQ(1u, info.frameRateDenominator);
  EXPECT_EQ(8u, Vireo::AncCommon::FrameRate60);
  Vireo::CcPacket_t cc;
  // Assigning a plain integer is enough to make the timestamp valid.
  cc.timestamp = 0x0102030405060708ull;
  EXPECT_TRUE(cc.timestamp.IsValid());
  Vireo::AncPacket_t anc;
  anc.did = 0x61;
  anc.sdid = 0x01;
  anc.data = XP::CSlice<unsigned char>(4);
  Vireo::AncPacket_t copy = anc;
  // The addresses are compared, not the contents: a write through one packet's data would be seen
  // through the other.
  EXPECT_EQ(anc.data.GetBegin(), copy.data.GetBegin()) << "copies share the bytes";
  Vireo::AdpContainer container;
  container.SetAncPackets({anc});
  container.SetPts(Vireo::Pcr(3000));
  EXPECT_EQ(0x61, container.GetAncPackets()[0].did);
  Vireo::SubtitlePesData_t subtitle;
  // Unlike a number that starts at 0, an unset time can be told from time 0.
  EXPECT_FALSE(subtitle.pts.IsValid());
}

TEST(CallFormsTest, BitWriterWritesMsbFirstAndNeverPastItsSlice) {
  XP::CSlice<unsigned char> buffer(4);
  // Cleared by hand, because the check of the fourth byte below means something only if that byte
  // is known to be 0 beforehand.
  for (unsigned int i = 0; i < 4; ++i) buffer[i] = 0;
  // The writer sees three of the four bytes; the last one stands guard behind the view.
  XP::CSlice<unsigned char> view = buffer.Subslice(0, 3);
  Vireo::BitstreamWriter w(view);
  struct Step {
    uint32_t value;
    unsigned int bits;
    bool ok;
  } steps[] = {{0x9, 4, true}, {0x6, 4, true}, {0x69, 8, true}, {0x1, 1, true}, {0x7F, 7, true}, {0x1, 1, false}};
  // The widths 4, 4, 8, 1 and 7 add up to 24 bits, exactly three bytes. 0x9 then 0x6 make 0x96,
  // 0x69 fills the second byte, and a 1 followed by seven ones makes 0xFF. The sixth step finds no
  // room and returns false.
  for (const Step& s : steps) EXPECT_EQ(s.ok, w.PutBits(s.value, s.bits)) << s.value;
  EXPECT_EQ(0x96, buffer[0]);
  EXPECT_EQ(0x69, buffer[1]);
  EXPECT_EQ(0xFF, buffer[2]);
  EXPECT_TRUE(w.IsOverflow()) << "the 25th bit does not fit the 3-byte view";
  EXPECT_EQ(0x00, buffer[3]) << "nothing written past the slice";
  // The overflow sticks: even a write of zero bits, which needs no room, fails from then on.
  EXPECT_FALSE(w.PutBits(0, 0)) << "refused after an overflow";
  // The refused writes did not move the position beyond the end of the view.
  EXPECT_EQ(3u, w.GetBytePosition());
}

}  // namespace

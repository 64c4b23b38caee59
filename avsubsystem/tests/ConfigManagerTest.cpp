// The configuration dispatch: what each operation of the controller does, how transactions
// become passes on the schedule, status enable, and the bounds on what the link may send.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "link/CUartAdapter.h"
#include "HisiAvOpReceiver.h"
#include "PloverTestRig.h"
#include "sysenv/SysPath.h"
#include "sysenv/testing/LogCapture.h"
#include "sysenv/testing/SpawnInRoot.h"

namespace {

using SysEnv::Testing::WaitUntil;

// The processors' forced and plain polls and clears, without sending anything.
class CountingProcessor : public StatusProcessor {
 public:
  explicit CountingProcessor(HisiAvOpSender& sender) : StatusProcessor(sender) {}
  bool Process(bool force) override {
    // The conditional yields one of the two counters itself, not a copy, so the increment lands in
    // forced or plain and a test can tell the two kinds of poll apart.
    ++(force ? forced : plain);
    return true;
  }
  void Clear() override { ++cleared; }
  // Atomic, so that a poll made on a schedule's thread and a read in the test body do not race.
  std::atomic<int> forced{0}, plain{0}, cleared{0};
};

class ConfigManagerTest : public ::testing::Test {
 protected:
  // The rig's own processors are replaced by a single counter, so polls and clears can be counted.
  // The rig is declared before the counter, so its sender already exists when the counter is built
  // from it.
  ConfigManagerTest() : counter(new CountingProcessor(rig.sender)) {
    rig.processors.clear();
    rig.processors.push_back(XP::CSharedPtr<StatusProcessor>(counter));
    // The decoded raster the output apply works from.
    rig.videoDecoder.raster = {720, 480, VIDEO_SCAN_INTERLACED, VIDEO_FRAME_RATE_29_97, VIDEO_ASPECT_4_3};
  }

  // One pass over the given operations; the adapter calls it made.
  std::vector<std::string> Pass(const std::vector<XP::CSharedPtr<SsOp> >& ops) {
    // Cleared before the operations are queued, so the returned list holds this pass alone. The
    // settings kept by the output manager are not reset and carry over from one call to the next.
    rig.log.Clear();
    for (const XP::CSharedPtr<SsOp>& op : ops) rig.config.QueueOperation(op);
    // Called directly on the test's thread: no TransactionEnd and no running schedule is needed,
    // and the pass is over when this returns.
    rig.config.ProcessConfiguration();
    return rig.log.Calls();
  }

  // Must stay above counter, because the constructor's initialiser list uses rig.sender.
  PloverTestRig rig;
  CountingProcessor* counter;  // owned by rig.processors
};

// The rows share one output manager: a row's output calls follow from the rows before it.
TEST_F(ConfigManagerTest, EachOperationReachesItsAdapterCallAndLogLine) {
  // Each row is one Set operation and what a pass over it must produce. A row with no expected
  // calls covers a value that was refused, could not be read or has no adapter behind it.
  const struct {
    unsigned opId;
    // The raw value, most significant byte first: 0x01 0x00 is 256 and 0x00 0x00 0x0C 0x43 is
    // 3139. The level of operation 20 is signed, so the single byte 0xF4 (244) reads as 244 - 256
    // = -12.
    std::vector<unsigned char> data;
    // The item index. An empty list works as index 0, as the row for operation 306 shows, where
    // the adapter receives 0 as its first argument.
    std::vector<unsigned char> index;
    // The complete list in order, compared exactly, so an extra call fails the row just as a
    // missing one does.
    std::vector<std::string> calls;
    const char* line;  // a line of "hisiav.configmanager"; "" for none looked for
  } cases[] = {
      {6, {1}, {0}, {"Upgrade()"}, "start upgrading..."},
      {6, {2}, {0}, {}, ""},
      {18, {1}, {0}, {"SetMute(1)", "SetAnalogVolume(0)"}, "AV_OP_ANALOGAUDIO_PORT opId = 18, value = 1"},
      {18, {2}, {1}, {"SetMute(0)", "SetAnalogVolume(0)"}, "AV_OP_ANALOGAUDIO_PORT opId = 18, value = 2"},
      {18, {3}, {0}, {}, "AV_OP_ANALOGAUDIO_PORT opId = 18, value = 3"},
      {20, {0xF4}, {0}, {"SetMute(0)", "SetAnalogVolume(-12)"},
       "AV_OP_ANALOGAUDIO_OUTPUT_LEVEL opId = 20, value = -12"},
      {20, {11}, {0}, {}, "AV_OP_ANALOGAUDIO_OUTPUT_LEVEL opId = 20, value = 11"},
      {114, {2}, {0}, {"SetFormat(720,480,1,4,2,4)"}, "AV_OP_COMPOSITE_525_STD opId = 114, value = 2"},
      {115, {2}, {0}, {"SetFormat(720,480,1,4,2,4)"}, "AV_OP_COMPOSITE_625_STD opId = 115, value = 2"},
      {155, {2}, {0}, {"SetOverlayCcState(1)", "SetVbiLine21CcState(0)"}, "AV_OP_OVERLAY_TYPE opId = 155, value = 2"},
      {155, {1}, {0}, {"SetOverlayCcState(0)", "SetVbiLine21CcState(0)"}, ""},
      {156, {2}, {0}, {"SetOverlayCcState(0)", "SetVbiLine21CcState(0)"}, "AV_OP_OVERLAY_CC_TYPE opId = 156, value = 2"},
      {157, {3}, {0}, {"SetOverlayCcState(0)", "SetVbiLine21CcState(0)"},
       "AV_OP_OVERLAY_NTSC_CC_DATA_TYPE opId = 157, value = 3"},
      {158, {6}, {0}, {"SetOverlayCcState(0)", "SetVbiLine21CcState(0)"},
       "AV_OP_OVERLAY_DTV_CC_DATA_TYPE opId = 158, value = 6"},
      {241, {2}, {0}, {"SetServiceVideoCodecType(2)"}, "AV_OP_SERVICESELECTION_VIDEO_CODEC_TYPE opId = 241, value = 2"},
      {241, {9}, {0}, {}, ""},
      {242, {6}, {0}, {"SetServiceAudioCodecType(6)"}, "AV_OP_SERVICESELECTION_AUDIO_CODEC_TYPE opId = 242, value = 6"},
      {242, {4}, {0}, {}, ""},
      {243, {0x01, 0x00}, {0}, {"SetPid(256,1,0)"}, "AV_OP_SERVICESELECTION_PCR opId = 243, value = 256"},
      {244, {0x01, 0x00}, {0}, {"SetPid(256,3,0)"}, "AV_OP_SERVICESELECTION_VIDEO opId = 244, value = 256"},
      {244, {0x20, 0x00}, {0}, {}, ""},
      {245, {0x01, 0x01}, {0}, {"SetPid(257,0,0)"}, "AV_OP_SERVICESELECTION_AUDIO1 opId = 245, value = 257"},
      {246, {0x01, 0x02}, {0}, {}, "AV_OP_SERVICESELECTION_AUDIO2 opId = 246, value = 258"},
      {247, {'S', 'v', 'c', '1'}, {0}, {"SetServiceName(Svc1)"},
       "AV_OP_SERVICESELECTION_SERVICE_NAME opId = 247, value = Svc1"},
      {247, {}, {0}, {}, "AV_OP_SERVICESELECTION_SERVICE_NAME opId = 247, value = "},
      {248, {0x00, 0x07}, {0}, {"SetServiceId(7)"}, "AV_OP_SERVICESELECTION_SERVICE_NUM opId = 248, value = 7"},
      {252, {1}, {0}, {"SetOverlayCcState(0)", "SetVbiLine21CcState(1)"}, "AV_OP_COMPOSITE_LINE21_CC opId = 252, value = 1"},
      {259, {1}, {0}, {"SetFormat(720,480,1,4,2,4)"}, "VIDEOOUTPUT_FORMAT_MODE opId = 259, value = 1"},
      {262, {0x00, 0x00, 0x0C, 0x43}, {0}, {"SetFormat(720,480,1,4,2,4)"},
       "VIDEOOUTPUT_MANUAL_FORMAT opId = 262, value = 3139"},
      {300, {2}, {0}, {"SetDigitalMode(0,4,1)"}, "AV_OP_AUDIO_DIGITAL_MODE opId = 300, value = 2"},
      {300, {2}, {1}, {}, "AV_OP_AUDIO_DIGITAL_MODE opId = 300, value = 2"},
      {300, {0}, {0}, {}, "AV_OP_AUDIO_DIGITAL_MODE opId = 300, value = 0"},
      {301, {3}, {0}, {}, ""},
      {303, {4}, {1}, {"SetDecoderUdpBufferSize(1,4)"}, "AV_OP_UDP_BUFFER_SIZE opId = 303, value = 4"},
      {303, {0}, {0}, {}, "AV_OP_UDP_BUFFER_SIZE opId = 303, value = 0"},
      {304, {8}, {0}, {"SetDecoderDemuxBufferSize(0,8)"}, "AV_OP_DEMUX_BUFFER_SIZE opId = 304, value = 8"},
      {305, {0x04, 0x00}, {0}, {"SetDecoderAudioBufferSize(0,1024)"},
       "AV_OP_DECODE_AUDIO_BUFFER_SIZE opId = 305, value = 1024"},
      {306, {16}, {}, {"SetDecoderVideoBufferSize(0,16)"}, "AV_OP_DECODE_VIDEO_BUFFER_SIZE opId = 306, value = 16"},
      // In the map, handled nowhere.
      {5, {1}, {0}, {}, "unhandled opId = 5, data type = 3"},
      // Not in this program's map.
      {302, {1}, {0}, {}, "void ConfigManager::ProcessConfiguration(): Unable to find OpId=302 in map!"},
      // A value that does not read in the item's type changes nothing.
      {244, {0x01}, {0}, {}, ""},
      {262, {0x0C, 0x43}, {0}, {}, ""},
  };
  for (const auto& c : cases) {
    // A new capture for each row, so a line logged by an earlier row cannot satisfy this one.
    LogCapture lines("hisiav.configmanager");
    const std::vector<std::string> calls = Pass({SetOp(c.opId, c.data, c.index)});
    EXPECT_EQ(calls, c.calls) << "op " << c.opId << " value of " << c.data.size() << " bytes";
    if (*c.line) {
      EXPECT_TRUE(lines.Has(c.line)) << c.line;
    }
    // This line is expected for every row, including the unhandled and the unknown operation. For
    // a row with neither calls nor a line of its own it is the proof that the pass took the
    // operation from the queue.
    EXPECT_TRUE(lines.Has("void ConfigManager::ProcessConfiguration(): OpId=" + std::to_string(c.opId) + " OpType=0"));
  }
}

// Every byte the link can carry for an item that holds an enumeration is defined: a value the
// setter does not take changes nothing; the format mode follows the decoded input for every
// value but 2 (manual). Under the sanitizers a value outside an enumeration's range aborts.
TEST_F(ConfigManagerTest, EveryByteOfAnEnumeratedItemIsDefined) {
  // For each item, the values its setter takes; every other byte from 0 to 255 must leave the
  // adapters untouched.
  const struct {
    unsigned opId;
    std::vector<int> accepted;
  } items[] = {
      {18, {1, 2}},        {114, {1, 2}},    {115, {1, 2}},          {156, {1, 2}},
      {157, {1, 2, 3, 4}}, {158, {1, 2, 3, 4, 5, 6}},                {241, {0, 1, 2, 3, 4, 5}},
      {242, {0, 1, 2, 3, 5, 6, 7, 8}},       {252, {1, 2}},
  };
  for (const auto& item : items) {
    // The counter is an int because an unsigned char could never exceed 255, and the loop would
    // not end.
    for (int v = 0; v <= 255; ++v) {
      const std::vector<std::string> calls = Pass({SetOp(item.opId, {static_cast<unsigned char>(v)}, {0})});
      const bool accepted = std::find(item.accepted.begin(), item.accepted.end(), v) != item.accepted.end();
      // Only refusals are asserted here. The check relies on each earlier pass having applied what
      // it marked: a group left dirty by an accepted value would show up as a call in the next
      // refused one.
      if (!accepted) {
        EXPECT_TRUE(calls.empty()) << "op " << item.opId << " value " << v;
      }
    }
  }

  // A manual format that differs from the decoded raster, so the two modes show apart.
  rig.videoDecoder.raster = {1280, 720, VIDEO_SCAN_PROGRESSIVE, VIDEO_FRAME_RATE_50, VIDEO_ASPECT_16_9};
  // Stores the manual format while the mode has not yet been switched to manual, so the passes
  // below differ only in the mode they select.
  Pass({SetOp(262, {0x00, 0x00, 0x0C, 0x43}, {0})});
  const std::vector<std::string> automatic = Pass({SetOp(259, {1}, {0})});
  const std::vector<std::string> manual = Pass({SetOp(259, {2}, {0})});
  // If both modes gave the same calls, the loop below would pass whatever the mode did, so the
  // test stops here.
  ASSERT_NE(automatic, manual);
  // Values such as 3 and 4 follow each other without changing the resulting mode, yet each must
  // give the full automatic calls: setting the mode marks the video group even when nothing
  // changes.
  for (int v = 0; v <= 255; ++v) {
    EXPECT_EQ(Pass({SetOp(259, {static_cast<unsigned char>(v)}, {0})}), v == 2 ? manual : automatic) << v;
  }

  // The overlay and the digital audio mode map every value onto one they take.
  const std::vector<std::string> overlayOff = Pass({SetOp(155, {1}, {0})});
  // The reference for the values past the known modes. Value 1 gives PCM, which is also what the
  // conversion in the output manager falls back to.
  const std::vector<std::string> pcm = Pass({SetOp(300, {1}, {0})});
  // Starts above 2, the value that switches the overlay on in the dispatch table.
  for (int v = 3; v <= 255; ++v) {
    EXPECT_EQ(Pass({SetOp(155, {static_cast<unsigned char>(v)}, {0})}), overlayOff) << v;
  }
  // Starts at 4 because the lower values are not all PCM: in the dispatch table 0 makes no call
  // and 2 selects another mode.
  for (int v = 4; v <= 255; ++v) {
    EXPECT_EQ(Pass({SetOp(300, {static_cast<unsigned char>(v)}, {0})}), pcm) << v;
  }
}

TEST_F(ConfigManagerTest, CheckReadyAndStatusClearRaiseTheirRequests) {
  // Operation 7 raises a flag for the version and ready messages and touches no adapter, hence the
  // empty list.
  EXPECT_TRUE(Pass({SetOp(7, {1})}).empty());
  EXPECT_TRUE(rig.versionAndReadyAgain);
  EXPECT_FALSE(rig.statusClearDone);
  // The value is not read: an empty one does as well.
  EXPECT_EQ(Pass({SetOp(8, {})}), (std::vector<std::string>{"ClearBuffer()"}));
  EXPECT_TRUE(rig.statusClearDone);
  // The clear reaches the status processors as well as the demux buffer, and does so once.
  EXPECT_EQ(counter->cleared.load(), 1);
}

TEST_F(ConfigManagerTest, StatusEnableInitialisesTheChipOnceAndStartsAndStopsReporting) {
  // The second enable in this pass, and the third in the next, find reporting already on. Neither
  // may poll again, so the forced count stays at 1.
  Pass({SetOp(4, {1}), SetOp(4, {1})});
  Pass({SetOp(4, {1})});
  EXPECT_EQ(counter->forced.load(), 1);
  EXPECT_TRUE(rig.config.IsReporting());
  // A repeated enable must not add another poll to the schedule, or the polls would multiply with
  // every enable received.
  EXPECT_EQ(rig.schedule.GetEventCount(), 1u) << "the next poll";

  // Off and on within one pass is a real restart: it forces a new poll, taking the count from 1 to
  // 2, but leaves the chip alone.
  EXPECT_TRUE(Pass({SetOp(4, {2}), SetOp(4, {1})}).empty()) << "no second initialisation";
  EXPECT_EQ(counter->forced.load(), 2);
  // Values 0 and 3 arrive after reporting was stopped and must not start it again.
  Pass({SetOp(4, {2}), SetOp(4, {0}), SetOp(4, {3})});
  EXPECT_FALSE(rig.config.IsReporting());
  // Stopping ends the reports but does not forget the initialisation, which is why a later enable
  // skips it.
  EXPECT_TRUE(rig.config.IsChipInitialized());
  EXPECT_EQ(counter->forced.load(), 2);
}

TEST_F(ConfigManagerTest, TheChipIsInitialisedByTheFirstEnableOnly) {
  EXPECT_EQ(Pass({SetOp(4, {1}), SetOp(4, {1}), SetOp(4, {1})}), (std::vector<std::string>{"Initialize()"}));
  Pass({SetOp(4, {2})});
  EXPECT_TRUE(Pass({SetOp(4, {1})}).empty());
}

class ReceiverTest : public ConfigManagerTest {
 protected:
  // MakeRoot runs before the adapter is built because root is declared first, so the adapter is
  // created under the temporary root and not against a serial device of the machine running the
  // tests.
  ReceiverTest() : root(MakeRoot()), uart(CUartAdapter::UART_PORT_3, CUartAdapter::BAUD_115200),
                   receiver(uart, rig.config) {}
  // The process-wide root is put back so that later tests do not look into a deleted directory.
  // The error code overload of remove_all is used because an exception leaving a destructor would
  // end the program.
  ~ReceiverTest() override {
    SysEnv::SetRoot("");
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
  // A root without the SoC's serial device: the endpoint stays closed.
  static std::string MakeRoot() {
    std::string dir = (std::filesystem::temp_directory_path() / "plover-rx-XXXXXX").string();
    // mkdtemp replaces the six X characters in place and creates the directory. The function
    // returns a string, so a fatal gtest assertion, which needs a void function, cannot be used
    // here.
    if (mkdtemp(&dir[0]) == nullptr) std::abort();
    SysEnv::SetRoot(dir);
    return dir;
  }

  // The order of these three matters: the root is set first, then the adapter is built, then the
  // receiver that is given it.
  std::string root;
  CUartAdapter uart;
  HisiAvOpReceiver receiver;
};

TEST_F(ReceiverTest, SetsWaitForTheirTransactionEndAndSeveralEndsMakeOnePass) {
  // No pass runs before the end of the transaction.
  receiver.HandleCommOp(SetOp(248, {0, 1}));
  receiver.HandleCommOp(SetOp(244, {0x01, 0x00}));
  EXPECT_EQ(rig.schedule.GetEventCount(), 0u);
  // All three ends arrive before any thread runs the schedule, so they must collapse into one pass
  // instead of queueing three.
  for (int i = 0; i < 3; ++i) receiver.HandleCommOp(TypedOp(TransactionEnd));
  {
    ScheduleRunner runner(rig.schedule);
    ASSERT_TRUE(WaitUntil([&] { return rig.config.GetPassCount() >= 1; }));
    // Waiting for the first pass alone would not reveal a second, so the schedule gets another 100
    // ms to run one.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(rig.config.GetPassCount(), 1u);
  // The calls come in the order in which the operations were queued, 248 before 244.
  EXPECT_EQ(rig.log.Calls(), (std::vector<std::string>{"SetServiceId(1)", "SetPid(256,3,0)"}));
}

TEST_F(ReceiverTest, AnEmptyTransactionStillAppliesTheOutputSettingsOnce) {
  // The rig starts with nothing to apply, so without this mark the pass would make no adapter call
  // and there would be nothing to check.
  rig.output.SetVideoDirty(0);
  receiver.HandleCommOp(TypedOp(TransactionEnd));
  ScheduleRunner runner(rig.schedule);
  ASSERT_TRUE(WaitUntil([&] { return rig.config.GetPassCount() == 1; }));
  EXPECT_EQ(rig.log.Calls(), (std::vector<std::string>{"SetFormat(720,480,1,4,2,4)"}));
}

TEST_F(ReceiverTest, OtherOperationTypesAreDroppedWithAWarningOrSilently) {
  LogCapture lines("hisiav.opreceiver");
  // Eight types are sent and six warnings are expected below, so two of the types are dropped
  // silently. Each carries operation id 7, whose effect would show if it were queued by mistake.
  for (OpType_e type : {Add, Remove, RemoveAll, static_cast<OpType_e>(4), Multi, Sync, static_cast<OpType_e>(8),
                        static_cast<OpType_e>(255)})
    receiver.HandleCommOp(TypedOp(type, 7));
  EXPECT_EQ(rig.schedule.GetEventCount(), 0u);
  // Run by hand, since nothing was scheduled; a queued operation 7 would set versionAndReadyAgain
  // here.
  rig.config.ProcessConfiguration();
  EXPECT_FALSE(rig.versionAndReadyAgain) << "nothing was queued";
  EXPECT_EQ(lines.Lines().size(), 6u);
  EXPECT_TRUE(lines.Has("virtual void HisiAvOpReceiver::HandleCommOp(XP::CSharedPtr<SsOp>): Unhandled OpType=7"));
  EXPECT_TRUE(lines.Has("virtual void HisiAvOpReceiver::HandleCommOp(XP::CSharedPtr<SsOp>): Unhandled OpType=4"));
}

TEST_F(ReceiverTest, TheQueueIsBoundedAndDropsAreCountedAndLogged) {
  LogCapture lines("hisiav.configmanager");
  // Fifty more than the queue holds: the first kQueueLimit are kept and the last 50 are refused
  // and counted.
  for (int i = 0; i < ConfigManager::kQueueLimit + 50; ++i) receiver.HandleCommOp(SetOp(248, {0, 2}));
  EXPECT_EQ(rig.config.GetDroppedOpCount(), 50u);
  // One line covers the whole run of 50 drops, so a flood on the link does not become a flood in
  // the log.
  EXPECT_EQ(lines.Count("operations wait for a TransactionEnd"), 1u);
  rig.config.ProcessConfiguration();
  // Identical operations are not merged: each one that was kept makes its own adapter call.
  EXPECT_EQ(rig.log.Count("SetServiceId(2)"), static_cast<size_t>(ConfigManager::kQueueLimit));
  // Room again once the pass took them.
  EXPECT_TRUE(rig.config.QueueOperation(SetOp(248, {0, 3})));
}

}  // namespace

// plover's configuration and status machinery on recording fakes: the adapters, the output
// manager, the item map, a recording link endpoint with the sender, the schedule (run by the
// test or by a thread of the rig), the status monitor over the three processors, the
// configuration dispatch and the two request flags.
#pragma once

#include <atomic>
#include <thread>

#include "AudioStatusProcessor.h"
#include "link/COpSsDataMap.h"
#include "CSchedule.h"
#include "ChipStatusProcessor.h"
#include "ConfigManager.h"
#include "FakeAdapters.h"
#include "HisiAvOpSender.h"
#include "HisiAvSubsystem.h"
#include "OutputManager.h"
#include "StatusMonitor.h"
#include "VideoStatusProcessor.h"

// Runs a schedule on a thread of its own while it lives.
class ScheduleRunner {
 public:
  explicit ScheduleRunner(XP::CSchedule& schedule)
      : m_Schedule(schedule), m_Thread([this] {
          while (!m_Stop) m_Schedule.ProcessSchedule();
        }) {}
  ~ScheduleRunner() {
    m_Stop = true;
    m_Schedule.AddEvent(XP::CFunctor<void()>(), 0, false);
    m_Thread.join();
  }

 private:
  XP::CSchedule& m_Schedule;
  std::atomic<bool> m_Stop{false};
  std::thread m_Thread;
};

struct PloverTestRig {
  PloverTestRig(size_t audioDecoders = 1)
      : videoDecoder(log), videoOutput(log), audioOutput(log), chip(log), captions(log), demux(log),
        output(videoDecoder, videoOutput, audioOutput, chip, captions, demux), sender(bus, items),
        monitor(processors, schedule),
        config(chip, demux, output, items, schedule, monitor, versionAndReadyAgain, statusClearDone) {
    HisiAvSubsystem::FillItemMap(items);
    for (size_t i = 0; i < audioDecoders; ++i) {
      FakeAudioDecoder* decoder = new FakeAudioDecoder;
      fakeAudio.push_back(decoder);
      audio.push_back(XP::CSharedPtr<IAudioDecoder>(decoder));
    }
    processors.push_back(XP::CSharedPtr<StatusProcessor>(new AudioStatusProcessor(sender, audio, audioOutput, demux, chip)));
    processors.push_back(XP::CSharedPtr<StatusProcessor>(new ChipStatusProcessor(sender, chip)));
    processors.push_back(XP::CSharedPtr<StatusProcessor>(
        new VideoStatusProcessor(sender, config, output, videoDecoder, videoOutput, demux)));
  }

  CallLog log;
  FakeVideoDecoder videoDecoder;
  FakeVideoOutput videoOutput;
  FakeAudioOutput audioOutput;
  FakeDecoderChip chip;
  FakeClosedCaption captions;
  FakeDemux demux;
  std::vector<FakeAudioDecoder*> fakeAudio;  // owned by audio
  std::vector<XP::CSharedPtr<IAudioDecoder> > audio;
  OutputManager output;
  COpSsDataMap items;
  RecordingBus bus;
  HisiAvOpSender sender;
  XP::CSchedule schedule;
  std::vector<XP::CSharedPtr<StatusProcessor> > processors;
  StatusMonitor monitor;
  bool versionAndReadyAgain = false;
  bool statusClearDone = false;
  ConfigManager config;
};

// A Set operation with data bytes and an index list.
inline XP::CSharedPtr<SsOp> SetOp(unsigned opId, const std::vector<unsigned char>& data,
                                  const std::vector<unsigned char>& index = {0}) {
  XP::CSharedPtr<SsOp> op(new SsOp(Set, opId));
  op->SetDataU8(data.data(), static_cast<unsigned>(data.size()));
  op->SetIndexList(index);
  return op;
}

inline XP::CSharedPtr<SsOp> TypedOp(OpType_e type, unsigned opId = 0) { return XP::CSharedPtr<SsOp>(new SsOp(type, opId)); }

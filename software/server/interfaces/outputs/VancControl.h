// VancControl: the control object of closed captions. It owns the caption user-data
// receiver, the CDP and line-21 generators and the FPGA caption adapter, wires them
// (receiver → this router → generators; adapter ← generators at each caption interrupt),
// holds the three caption settings (cc708State, cc608State, cc708LineNum; written values
// act at once) and follows the SDI output's raster (sdioutputVideoFormat) and the decoded
// video's frame rate (videoFrameRate), from which the generators take their rates.
//
// Threads: HandleOps/HandleEvent on the framework's threads; GetCcPacket on the receiver's
// thread "RecvHisiData", which reads the two state copies (atomics). StopThreads ends
// "RecvHisiData" and "CCIntrProc" at once; the destructor does so too, after removing the
// subscriptions, and then the parts go in reverse order.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include <log4cpp/Category.hh>

#include "CDelegate.h"
#include "CSchedule.h"
#include "CcAdpGenerator.h"
#include "FpgaCcAdapter.h"
#include "HwTypes.h"
#include "ICcDevice.h"
#include "OpExecuterBase.h"
#include "UserDataAdapter.h"
#include "VbiGenerator.h"
#include "talon/COid.h"
#include "talon/IManagedEventSink.h"
#include "vidformat/BasebandTypes.h"

class IMemAdapter;
namespace Talon {
class CServerDataEngine;
class CParam;
}  // namespace Talon

class VancControl : public OpExecuterBase, private Talon::IManagedEventSink {
 public:
  static constexpr unsigned short USER_DATA_PORT = 9595;

  // Replacements of the unit's receiver set-up and caption driver (tests, the simulated
  // board's in-process runs); empty members keep the unit's.
  struct Seams_t {
    std::unique_ptr<UserDataAdapter::Config_t> receiver;
    std::unique_ptr<BoardIo::ICcDevice> device;
  };

  VancControl(Talon::CServerDataEngine& engine, XP::CSchedule& schedule, IMemAdapter& fpga);
  VancControl(Talon::CServerDataEngine& engine, XP::CSchedule& schedule, IMemAdapter& fpga, Seams_t seams);
  ~VancControl() override;
  VancControl(const VancControl&) = delete;
  VancControl& operator=(const VancControl&) = delete;

  bool Initialize();
  // Ends the receiver's and the caption interrupt thread at once (server shutdown).
  void StopThreads();

  void Subscribe(const XP::CFunctor<void(const Vireo::AdpContainer&)>& functor) { m_Containers += functor; }
  void Unsubscribe(const XP::CFunctor<void(const Vireo::AdpContainer&)>& functor) { m_Containers -= functor; }
  void GetAdpContainer(const Vireo::AdpContainer& container) { m_Containers(container); }
  void GetCcPacket(const Vireo::CcPacket_t& packet);
  void SetVideoOutputCodecInfo(const Vireo::VideoCodecInfo_t& info);
  void SetVideoInputCodecInfo(const Vireo::VideoCodecInfo_t& info);
  void EnableCC708(Enable_e state);
  void EnableCC608(Enable_e state);

  static void Translate(VideoFrameRate_e rate, Vireo::VideoCodecInfo_t& info);
  static void Translate(SdiVideoFormat_e format, Vireo::VideoCodecInfo_t& info);

  // The parts, for the owner's tests.
  CcAdpGenerator& Cdp() { return m_Cdp; }
  VbiGenerator& Vbi() { return m_Vbi; }
  FpgaCcAdapter& Fpga() { return m_FpgaAdapter; }
  UserDataAdapter& Receiver() { return m_Receiver; }

 protected:
  void DoApplySettings(const VarCache& cache) override;
  void HandleOps(Talon::COpS& op, Talon::CTxnS& txn, Talon::CServerDataEngine& engine) override;

 private:
  void HandleEvent(const std::string& label, const Talon::COid& instance, const std::string& oldValue,
                   const std::string& newValue, const Talon::CParam& extra) override;
  void HandleVars(const std::string& label, const Talon::COid& instance, const Talon::CParam& value);
  void UpdateVars();
  void UpdateAnc();
  void SetupOutputDG();
  void Construct(Seams_t& seams);
  XP::CFunctor<void(const Vireo::AdpContainer&)> ContainerRelay();
  XP::CFunctor<void(const Vireo::AdpContainer&)> FpgaRelay();
  XP::CFunctor<void(const Vireo::CcPacket_t&)> PacketRouter();

  XP::CDelegate<void(const Vireo::AdpContainer&)> m_Containers;
  XP::CDelegate<void(const Vireo::CcPacket_t&)> m_CdpDelegate;
  XP::CDelegate<void(const Vireo::CcPacket_t&)> m_VbiDelegate;
  UserDataAdapter m_Receiver;
  CcAdpGenerator m_Cdp;
  VbiGenerator m_Vbi;
  FpgaCcAdapter m_FpgaAdapter;
  Talon::CServerDataEngine& m_Engine;
  Talon::COid m_Oid;
  XP::CSchedule& m_Schedule;
  IMemAdapter& m_Fpga;
  std::atomic<uint32_t> m_708State;
  std::atomic<uint32_t> m_608State;
  std::atomic<uint32_t> m_708Line;
  std::atomic<bool> m_Changed;
  log4cpp::Category& m_Logger;
};

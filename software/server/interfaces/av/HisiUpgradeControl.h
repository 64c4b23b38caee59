// HisiUpgradeControl: keeps the A/V SoC's software in step with the package installed on
// the controller. It compares the version the SoC reports (hisisystemSoftwareVersion) with
// the package's version file and, when they differ, delivers the package: the FPGA's
// transmit port towards the SoC goes off (0x900 := 0), the package is streamed to the
// SoC's receiver (TCP, raw bytes ended by the close) or, failing that, copied into the
// SoC's SMB share, and the port goes on again. Status 4 hands over to the A/V interface,
// which has the SoC install it; the next version report decides success (5) or failure (6).
// A second ("online") package can be requested by an administrator, and a USB upgrade
// started by a GPIO sequence. It owns the SoC's start-up monitor.
//
// Threads: HandleEvent and HandleOps on the framework's threads; the attempts on
// "UpgradeHisi"; the empty job and the monitor's job on the schedule thread. m_lock guards
// the flags, the status and the version texts; it is never held across a wait, a transfer,
// a command or a publication (hisiUpgradeStatus reaches this object's own sink, and through
// the A/V interface its version sink, on the publishing thread).
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <mutex>
#include <string>

#include <log4cpp/Category.hh>

#include "CSchedule.h"
#include "CThread.h"
#include "GpioControl.h"
#include "HisiSleeper.h"
#include "HisiStartupMonitor.h"
#include "HisiUpgradeSettings.h"
#include "IMemAdapter.h"
#include "OpExecuterBase.h"
#include "talon/COid.h"
#include "talon/IManagedEventSink.h"

namespace Talon {
class CServerDataEngine;
}

enum HisiUpgradeStatus_e {
  HISI_UPGRADE_IDLE = 0,
  HISI_UPGRADE_PREPARING = 1,
  HISI_UPGRADE_COPYING = 2,
  HISI_UPGRADE_COPIED = 3,
  HISI_UPGRADE_DELIVERED = 4,
  HISI_UPGRADE_SUCCESS = 5,
  HISI_UPGRADE_FAILED = 6,
};

class HisiUpgradeControl : public OpExecuterBase, private Talon::IManagedEventSink {
 public:
  static constexpr unsigned MIO_HISI_POWER_CONTROL = 27;
  static constexpr unsigned MIO_HISI_BOOT_MODE = 51;
  static constexpr const char* HISI_UPGRADE_FILE = "/usr/share/sw/update.zip";
  static constexpr const char* HISI_UPGRADE_FILE_ONLINE = "/var/revert/usr/share/sw/update.zip";
  static constexpr const char* HISI_UPGRADE_FILE_VERSION = "/usr/share/sw/hisiVersion";
  static constexpr const char* HISI_UPGRADE_FILE_VERSION_ONLINE = "/var/revert/usr/share/sw/hisiVersion";
  static constexpr const char* HISI_UPGRADE_DIR = "/mnt/hisi_cache";
  // Where the SMB credentials file lives for the length of one mount (0700).
  static constexpr const char* kCredentialsDir = "/var/run/hisi-smb";
  static constexpr unsigned kRegInternalTx = 0x900;
  static constexpr unsigned kChunk = 1024;          // bytes per chunk of a transfer
  static constexpr unsigned kBatchChunks = 16;      // chunks read and written at once
  static constexpr unsigned kChunksPerPause = 1024; // a pause after every 1025th chunk
  static constexpr unsigned kPauseMs = 100;
  static constexpr unsigned kTries = 10;
  static constexpr unsigned kRetryMs = 3000;
  static constexpr unsigned kConnectTimeoutMs = 5000;
  static constexpr unsigned kWriteTimeoutMs = 10000;  // a stalled receiver ends the transfer
  static constexpr unsigned kReceiverCloseMs = 30000; // the longest wait for the receiver's close

  // sleeper: every wait of the attempts, the pacing and the GPIO sequences (null: the real
  // clock, which the stop of the waiting thread cuts short).
  HisiUpgradeControl(Talon::CServerDataEngine& engine, XP::CSchedule& schedule, IMemAdapter& fpga,
                     HisiSleeper* sleeper = nullptr);
  ~HisiUpgradeControl() override;

  void Initialize();
  // Ends "UpgradeHisi" (an attempt under way ends, the transmit port back on); idempotent.
  void Stop();

  void GetHisiVersionFromSdcard();
  void GetHisiVersionFromOnline();
  void UpdateUpgradeStatus(HisiUpgradeStatus_e status);
  HisiUpgradeStatus_e GetStatus();
  HisiStartupMonitor& GetStartupMonitor() { return m_startupMonitor; }

  // The thread body; true: run again.
  bool UpgradeHisiProcess();
  // 0 when the whole file went to address:port and the connection closed in order; -1
  // otherwise (a connection that was opened is reset, so the receiver sees no end).
  int SendFile(const char* address, const char* port, const char* path);
  bool CopyUpgradeFileToHisiByTcpSocket();
  bool CopyUpgradeFileToHisiBySamba();
  bool MountHisiCacheDir();
  bool UnmountHisiCacheDir();
  void UpgradeHisiByUsb();

 protected:
  void DoApplySettings(const VarCache&) override {}
  void HandleOps(Talon::COpS& op, Talon::CTxnS& txn, Talon::CServerDataEngine& engine) override;

 private:
  void HandleEvent(const std::string& label, const Talon::COid& inst, const std::string& oldVal,
                   const std::string& newVal, const Talon::CParam& extra) override;
  void HandleVars(const std::string& label, const Talon::COid& inst, const Talon::CParam& value);
  void SetupDG();
  void StatusMonitor() {}
  void Publish(const std::string& label, const std::string& value);
  void RequestAttempt();
  // An attempt cut short by the stop: the port goes back on, the share is let go.
  bool EndInterrupted();
  bool Sleep(unsigned ms);
  std::string PackagePath();
  // Writes the credentials file for mount.cifs; its path, or "" when it cannot be made.
  std::string WriteCredentials();
  bool CopyIntoShare(const std::string& package);
  // The steps of SendFile; each logs its own failure.
  int SendFailed();
  bool ConnectToReceiver(int sock, const char* address, const char* port);
  int ConnectWithin(int sock, const sockaddr_in& addr);  // 0 or the error
  bool StreamFile(int file, int sock);
  int WriteAll(int sock, const char* data, size_t size);  // 0 or the error
  void AwaitReceiverClose(int sock);

  Talon::CServerDataEngine& m_engine;
  XP::CSchedule& m_schedule;
  Talon::COid m_oid;
  GpioControl m_gpio;
  XP::CSchedule::CEvent m_job;
  std::string m_hisiVersion;
  std::string m_onlineHisiVersion;
  bool m_online;
  HisiUpgradeStatus_e m_status;
  bool m_mounted;
  bool m_upgradeRequested;
  bool m_usbUpgradeStarted;
  HisiSleeper m_realSleeper;  // before the monitor, which waits on the same clock
  HisiSleeper& m_sleeper;
  HisiStartupMonitor m_startupMonitor;
  XP::CThread m_thread;
  IMemAdapter& m_fpga;
  log4cpp::Category& m_log;

  HisiUpgradeSettings_t m_settings;
  std::mutex m_lock;
  std::atomic<bool> m_stopping{false};
  std::atomic<bool> m_stopped{false};
};

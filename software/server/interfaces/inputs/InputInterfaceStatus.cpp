// The input selection's status pass, every 2000 ms on the shared schedule: the backup's
// state, the side and the source on air with its sync, every input source's bitrate, sync
// and monitored flag, and the PID bitrates of the applied input.
#include "InputInterface.h"
#include "talon/CServerDataEngine.h"

namespace {

// Reads the input tables from the data engine, measures the sources through the FPGA or their
// software receivers and writes the results back as status variables. The source on air, the FPGA
// port and the applied input are read once per pass, so the source rows are judged against the
// same values even if a switch comes in between. The failover code depends on the result: a
// restore on primary lock reads the sync published here, and CheckFailover postpones itself until
// a pass has ended.
Talon::CParam Request(std::initializer_list<std::string> keys) {
  Talon::CParam request(Talon::PARAM_LIST);
  for (const std::string& key : keys) request.AddParam(Talon::CParam(key, false));
  return request;
}

}  // namespace

void InputInterface::UpdateStatus() {
  if (m_Stopping.load()) return;
  Talon::CParam first = m_Engine.GetVars(Talon::DB_AUTH_USER, Request({"inputsrcId.%", "inputsrcState.%",
                                                                        "inputBackupSrc.0"}))
                            .Val();
  std::string backup = first["inputBackupSrc"][".0"].ToString();
  // The placeholder has no leading dot, so it matches no case below and an unset backup leaves
  // inputBackupState as it was.
  if (backup.empty()) backup = "<CNotSet>";
  if (backup == ".11") {
    Publish("inputBackupState", m_Instance, "2");
  } else if (backup == ".5" || backup == ".4") {
    Publish("inputBackupState", m_Instance, "1");
  } else {
    const Talon::CParam& ids = first["inputsrcId"];
    for (size_t i = 0; i < ids.Length(); ++i) {
      // Ids are stored bare and the backup with a leading dot, so id 2 matches ".2". The row's
      // key, not its id, then finds the state.
      if ("." + ids[i].ToString() != backup) continue;
      const std::string state = first["inputsrcState"][ids.GetKey(i)].ToString();
      Publish("inputBackupState", m_Instance, std::to_string(Talon::CParam(state).ToUInt32(0)));
    }
  }

  // The side is the FPGA's, and the source on air follows it.
  const InputActive_e side = GetFpgaSide();
  Publish("inputInputActive", m_Instance, std::to_string(static_cast<int>(side)));
  const InputId_e onAir = GetActiveInputId();
  Publish("inputActiveSrc", m_Instance, std::to_string(static_cast<int>(onAir)));
  const InputFpgaHal::PortSelection_e port = GetIpInputSelectPort();
  const int applied = m_AppliedInputId.load();
  const std::string onAirText = "." + std::to_string(static_cast<int>(onAir));

  bool onAirSeen = false;
  Talon::CParam labels = m_Engine.GetVars(Talon::DB_AUTH_USER, Request({"inputsrcLabel.%"})).Val()["inputsrcLabel"];
  for (size_t i = 0; i < labels.Length(); ++i) {
    const std::string row = labels.GetKey(i);
    const Talon::COid oid(row);
    const InputId_e id = static_cast<InputId_e>(oid.GetDigitL(0));
    // The flag follows the applied input, which can differ from the source on air compared further
    // down.
    Publish("inputsrcMonitored", oid, row == "." + std::to_string(applied) ? "1" : "2");
    bool hasSource = true;
    uint64_t bitrate = 0;
    switch (id) {
      case INPUT_ASI:
      case INPUT_8VSB:
        bitrate = m_Fpga.GetInputTsBitrate(id, port);
        break;
      case INPUT_MPEGIP:
      case INPUT_SRT:
      case INPUT_HLS:
      case INPUT_ZIXI:
      case INPUT_RTMP:
      case INPUT_ZLTP: {
        InputReceiver* r = Receiver(id);
        // A missing receiver counts as bitrate 0, which publishes sync "2" below.
        bitrate = r ? r->GetBitrate() : 0;
        break;
      }
      default:
        hasSource = false;
        break;
    }
    if (hasSource) {
      if (id == INPUT_MPEGIP) Publish("mpegiprxPacketPresence", oid, bitrate ? "1" : "2");
      Publish("inputsrcBitrate", oid, std::to_string(static_cast<uint32_t>(bitrate)));
      Publish("inputsrcSync", oid, bitrate ? "1" : "2");
      if (row == onAirText) {
        Publish("inputActiveInputSync", m_Instance, bitrate ? "1" : "2");
        onAirSeen = true;
      }
    } else if ((row == ".5" || row == ".4") && row == onAirText) {
      // These two rows have no bitrate measured here, so the sync already stored in the row is
      // used, and anything but "1" becomes "2".
      Publish("inputActiveInputSync", m_Instance, ReadText("inputsrcSync", oid) == "1" ? "1" : "2");
      onAirSeen = true;
    } else if (row == ".11" && onAir == INPUT_NONE) {
      Publish("inputActiveInputSync", m_Instance, "2");
      onAirSeen = true;
    }
  }
  // An FPGA input on air without a row of its own (the backup ASI port) takes its sync from
  // the FPGA's measurement of it.
  if (!onAirSeen && (onAir == INPUT_ASI || onAir == INPUT_8VSB))
    Publish("inputActiveInputSync", m_Instance, m_Fpga.GetInputTsBitrate(onAir, port) ? "1" : "2");

  Talon::CParam pids =
      m_Engine.GetVars(Talon::DB_AUTH_USER, Request({"pidbitrateBitrate.%"})).Val()["pidbitrateBitrate"];
  for (size_t i = 0; i < pids.Length(); ++i) {
    const Talon::COid oid(pids.GetKey(i));
    // The PID is the last number of the row's key: a key ending in .256 asks the FPGA for PID 256.
    // Only PIDs that already have a row are measured.
    const unsigned short pid = static_cast<unsigned short>(oid.GetDigitR(0) & 0xFFFF);
    Publish("pidbitrateBitrate", oid,
            std::to_string(m_Fpga.GetInputPidBitrate(static_cast<InputId_e>(applied), port, pid)));
  }
  // Set last, so that CheckFailover does not judge a side before its sync values are published.
  m_StatusSinceSwitch.store(true);
}

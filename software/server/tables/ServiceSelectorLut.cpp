// The FPGA input stage of the service selector: clearing the input lookup table, the PID
// and PCR lookup tables of the selected service with the PCR adjustment, and the packet
// replacement marks. With the input-output bypass set (this system) only the clearing runs.
#include <algorithm>

#include "ServiceSelector.h"
#include "talon/CServerDataEngine.h"

namespace {

// The bounds of the loops that fill and disable the tables. One input entry is kept for the
// null-packet PID, so a service can bring at most 255 PIDs into the input table, while the PCR
// table has all 1024 entries for service PIDs.
const unsigned kInputLutEntries = 256;
const unsigned kPcrLutEntries = 1024;
const unsigned short kPatPid = 0;
const unsigned short kSdtPid = 17;
const unsigned short kPsipBasePid = 8187;
const unsigned short kNullPid = 8191;
// The program-id fields of the PCR table and the PCR adjustment are 8 bits wide.
const unsigned kMaxProgramId = 255;

}  // namespace

// Writes all 256 indexes of both input modes as disabled with PID 0, then swaps the table once.
void ServiceSelector::DisableInputLutAllChannel() {
  for (unsigned i = 0; i < kInputLutEntries; ++i) {
    // The two modes put the running index in different places. Bypass takes it as the third
    // argument, the position in which UpdatetLutConfig passes the source stream id, and multiplex
    // takes it as the second, the entry number.
    m_InputFpga.SetInputLut(InputFpgaHal::INPUT_LUT_BYPASS, 0, static_cast<unsigned char>(i), false, 0);
    m_InputFpga.SetInputLut(InputFpgaHal::INPUT_LUT_MULTIPLEX, i, 0, false, 0);
  }
  m_InputFpga.SwapLutTable();
}

// Appends to the caller's lists and leaves programId alone unless a program carrying the selected
// video PID is found, so the caller must preset it. Nothing removes duplicates: a PCR PID that is
// also an elementary stream of the program is in each list twice.
void ServiceSelector::GetPidList(OutputSource_e source, std::vector<unsigned short>& inputLutPidList,
                                 std::vector<unsigned short>& pcrPidList, unsigned short& programId) {
  if (source == OUTPUT_SOURCE_SELECTED_SERVICE) {
    Talon::COid program;
    for (const Row_t& row : ReadRows("pmtentryEsType", m_Instance)) {
      // The digits of a pmtentryEsType row are instance, program and PID. With video PID 257, row
      // 1.5.257 matches, and its first two digits, 1.5, become the program used as the key of the
      // later reads.
      if (row.inst.GetDigitL(2) != m_videoPid.load()) continue;
      m_Log.debug("find video serviceNumber, indexKey %s", row.inst.OidStr().c_str());
      program = Talon::COid(row.inst.OidSubStrL(2));
      m_Log.debug("find programIdInst %s", program.OidStr().c_str());
      // The PAT index is turned into an id that starts at 1: index 0 gives id 1 and index 4 gives
      // id 5.
      programId = static_cast<unsigned short>(ReadNum("pmtinfoPatIndex", program) + 1);
      break;
    }
    // An unassigned program does not have two digits. Returning here leaves both lists as the
    // caller passed them, so UpdatetLutConfig goes on with the null-packet PID alone and no PCR
    // entries.
    if (program.DigitCount() != 2) {
      m_Log.debug("didn't find the service");
      return;
    }
    m_Log.debug("serviceNumber in %s, indexKey.DigitCount() is %d", program.OidStr().c_str(), 2);
    const unsigned short pcr = static_cast<unsigned short>(ReadNum("pmtinfoPcrPid", program));
    inputLutPidList.push_back(kPatPid);
    inputLutPidList.push_back(static_cast<unsigned short>(ReadNum("patentryPid", program)));
    inputLutPidList.push_back(kSdtPid);
    inputLutPidList.push_back(pcr);
    pcrPidList.push_back(pcr);
    for (const Row_t& row : ReadRows("pmtentryEsType", program)) {
      const unsigned short pid = static_cast<unsigned short>(row.inst.GetDigitR(0));
      inputLutPidList.push_back(pid);
      pcrPidList.push_back(pid);
    }
  }
  std::sort(inputLutPidList.begin(), inputLutPidList.end());
  std::sort(pcrPidList.begin(), pcrPidList.end());
}

// Rewrites both tables in full, used entries first and disabled ones after, and swaps each table
// only when all of its entries are written.
void ServiceSelector::UpdatetLutConfig(OutputSource_e processMode, unsigned char srcStreamId) {
  static const char* const kFunction = "UpdatetLutConfig";
  m_Log.debug("%s()%d: processMode %d srcStreamId %d", kFunction, 1328, static_cast<int>(processMode),
              static_cast<int>(srcStreamId));
  std::vector<unsigned short> input, pcr;
  unsigned short programId = 1;
  GetPidList(processMode, input, pcr, programId);
  // A list the tables cannot hold keeps its first PIDs; the input table always ends with the
  // null-packet PID.
  if (input.size() > kInputLutEntries - 1) {
    m_Log.error("%s()%d: %u PIDs do not fit the input lookup table, the first %u are kept", kFunction, 1340,
                static_cast<unsigned>(input.size()), kInputLutEntries - 1);
    // The list is sorted by now, so the cut drops the highest PIDs: of 300 entries, 255 stay and
    // 45 go.
    input.resize(kInputLutEntries - 1);
  }
  if (pcr.size() > kPcrLutEntries) {
    m_Log.error("%s()%d: %u PIDs do not fit the PCR lookup table, the first %u are kept", kFunction, 1341,
                static_cast<unsigned>(pcr.size()), kPcrLutEntries);
    pcr.resize(kPcrLutEntries);
  }
  // Added after the sort and the cut, so the size is at most 256 and the order stays ascending,
  // 8191 being the highest PID a 13-bit field can hold.
  input.push_back(kNullPid);
  m_Log.debug("%s()%d: inputLutPidList.size() = %d", kFunction, 1344, static_cast<int>(input.size()));
  for (unsigned i = 0; i < input.size(); ++i)
    m_InputFpga.SetInputLut(InputFpgaHal::INPUT_LUT_MULTIPLEX, i, srcStreamId, true, input[i]);
  m_Log.debug("%s()%d: Apply input lut pid", kFunction, 1352);
  for (unsigned i = static_cast<unsigned>(input.size()); i < kInputLutEntries; ++i)
    m_InputFpga.SetInputLut(InputFpgaHal::INPUT_LUT_MULTIPLEX, i, srcStreamId, false, 0);
  m_Log.debug("%s()%d: Disable the unused input lut table", kFunction, 1360);
  m_InputFpga.SwapLutTable();

  // A program id wider than the 8-bit fields would name another program: the PCR entries
  // and the adjustment stay off rather than carry a cut id.
  const bool fits = programId <= kMaxProgramId;
  if (!fits) {
    m_Log.error("%s()%d: program id %u does not fit the PCR lookup table, PCR entries and adjustment disabled",
                kFunction, 1365, static_cast<unsigned>(programId));
    // With the list empty, the fill loop does nothing and the loop after it disables all 1024
    // entries.
    pcr.clear();
  }
  for (unsigned i = 0; i < pcr.size(); ++i) {
    m_Log.debug("%s()%d: pcr pid %d", kFunction, 1367, static_cast<int>(pcr[i]));
    m_InputFpga.SetPcrLut(i, srcStreamId, true, programId, pcr[i]);
  }
  for (unsigned i = static_cast<unsigned>(pcr.size()); i < kPcrLutEntries; ++i)
    m_InputFpga.SetPcrLut(i, srcStreamId, false, 0, 0);
  m_InputFpga.SwapPcrLutTable();
  if (!fits) {
    m_InputFpga.SetTsPcrAdjustEnable(ENABLE_DISABLED);
    return;
  }
  m_InputFpga.SetTsPcrAdjustEnable(ENABLE_ENABLED);
  m_InputFpga.SetTsPcrAdjustData(programId, InputFpgaHal::PCR_ADJUST_DATA_0);
}

// Starts from no marks at all, so PIDs of an earlier call do not survive, and with enable false
// that is the whole effect.
void ServiceSelector::EnablePacketReplacementProcessing(bool enable, InputId_e input) {
  m_InputFpga.DisableAllPidPacketReplacement();
  if (!enable) return;
  // A failed read gives 0, which every test below takes as not set, so such a variable adds no
  // PID.
  auto byName = [&](const char* name) {
    const Talon::CRet r = m_Engine.GetVarByName(Talon::DB_AUTH_USER, name);
    return r.Success() ? r.Val().ToUInt32(0) : 0u;
  };
  std::vector<unsigned> pids{kPatPid};
  const uint32_t pmtPid = byName("xcodemanagerOutputTsPmtPid.0");
  if (pmtPid != 0) pids.push_back(pmtPid);
  const uint32_t standard = byName("xcodemanagerOutputTsStandardMode.0");
  if (standard == 3) pids.push_back(kPsipBasePid);
  if (standard == 2) pids.push_back(kSdtPid);
  const bool baseband = input == INPUT_HDMI || input == INPUT_SDI;
  const uint32_t audio1 = byName("audiopidlockPid.1.1");
  // A locked audio PID is marked only for HDMI or SDI input, with audio mode 2 and a PID other
  // than 0. On another input the same mode and PID add nothing.
  if (baseband && byName("xcodemanagerOutputAudio1Mode.0") == 2 && audio1 != 0) pids.push_back(audio1);
  const uint32_t audio2 = byName("audiopidlockPid.1.2");
  if (baseband && byName("xcodemanagerOutputAudio2Mode.0") == 2 && audio2 != 0) pids.push_back(audio2);
  m_InputFpga.EnablePidPacketReplacement(pids);
}

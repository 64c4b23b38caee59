// Loader factory (see CVmxSubsystemCreator.h).
#include "CVmxSubsystemCreator.h"

#include <memory>

#include "CSpiVixsSw.h"

// Turns a program type into a loader ready for Initialize. CreateSubsystem picks the kind, and
// CreateSpiVixsSw builds it and hands it out only once its image file has opened. The loader keeps
// a reference to the registers given here, so they must outlive it.
CVmxSubsystemCreator::CVmxSubsystemCreator(IMemAdapter& registers)
    : m_Log(log4cpp::Category::getInstance("vmx.subsystemprog")), m_Registers(registers) {}

ISubsystem* CVmxSubsystemCreator::CreateSubsystem(VmxSysConfigTypes::ProgramType_e type, const std::string&,
                                                  const std::string& binFile, const EnhancedDataList_t&,
                                                  const VmxRegisters::Registers_t&, ICommunicator* window,
                                                  CSubsystemReporter* reporter, uint32_t boardId) {
  if (type == VmxSysConfigTypes::PROGRAM_TYPE_SPI_VIXS_SW) return CreateSpiVixsSw(binFile, window, reporter, boardId);
  return nullptr;
}

ISubsystem* CVmxSubsystemCreator::CreateSpiVixsSw(const std::string& binFile, ICommunicator* window,
                                                  CSubsystemReporter* reporter, uint32_t boardId) {
  if (binFile.empty()) return nullptr;
  // Held by a unique_ptr so that a failed setup frees the loader; release passes ownership to the
  // caller at the end.
  std::unique_ptr<CSpiVixsSw> loader(new CSpiVixsSw(m_Registers));
  if (!loader->SetBinFile(binFile) || !loader->SetCommunicator(window)) return nullptr;
  // The board id is passed on only together with a reporter.
  if (reporter) {
    loader->SetSubSystemReporter(reporter);
    loader->SetBoardId(boardId);
  }
  return loader.release();
}

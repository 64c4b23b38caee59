// The server's step that builds the baseband and RF inputs the board lookup names.
#include "AsiInterface.h"
#include "HdmiInterface.h"
#include "KestrelServer.h"
#include "TunerInterface.h"

void KestrelServer::InitializeBasebandInputs() {
  typedef CKestrelDiscoverHardware H;
  if (m_Features.GetAsiPresence() == H::PRESENCE_PRESENT) {
    m_Logger.debug("Creating Asi Interface");
    m_AsiInterface = std::make_shared<AsiInterface>(Engine(), m_Schedule, m_Fpga);
    m_AsiInterface->Initialize();
  }
  if (m_Features.GetVsbTunerPresence() == H::PRESENCE_PRESENT) {
    m_Logger.debug("Creating Tuner Interface");
    m_TunerInterface = std::make_shared<TunerInterface>(Engine(), m_Schedule, m_Fpga);
    m_TxnExecuter.AddOpExecuter(*m_TunerInterface);
    m_TunerInterface->Initialize();
  }
  if (m_Features.GetHdmiInputPresence() != H::PRESENCE_PRESENT) return;
  // The SDI output drives the same IT6801: two owners would run its state machines
  // against each other.
  if (m_Features.GetSdiOutputAvail()) {
    m_Logger.warn("HDMI input fitted on a unit with the SDI output: the HDMI input is not created");
    return;
  }
  m_Logger.debug("Creating Hdmi Interface");
  m_HdmiInterface = std::make_shared<HdmiInterface>(Engine(), m_Schedule, m_Fpga, m_I2cBus0);
  m_HdmiInterface->Initialize();
}

// plover's end of the link's receive side: Set operations go to the configuration queue, a
// TransactionEnd schedules the configuration pass; other types are dropped. HandleCommOp
// runs on the link's "UART Px" thread.
#pragma once

#include <log4cpp/Category.hh>

#include "link/CUartAdapter.h"
#include "ConfigManager.h"
#include "link/iCommOpHandler.h"

class HisiAvOpReceiver : public iCommOpHandler {
 public:
  HisiAvOpReceiver(CUartAdapter& endpoint, ConfigManager& config);
  ~HisiAvOpReceiver() override;

  // Registers with the endpoint and starts its receive threads; false when the port cannot
  // be opened.
  bool StartHandlingOperations();
  // Stops the endpoint's receive threads and unregisters: no operation reaches the
  // configuration queue once it returns.
  void StopHandlingOperations();

  void HandleCommOp(XP::CSharedPtr<SsOp> op) override;

 private:
  log4cpp::Category& m_Log;
  CUartAdapter& m_Endpoint;
  ConfigManager& m_Config;
};

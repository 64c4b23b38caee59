// Receiver of numbered events from a CEventSource.
#pragma once

class CEventHandler {
 public:
  CEventHandler() {}
  virtual ~CEventHandler() {}
  virtual void OnEvent(int event, void* first, void* second) = 0;
};

/*
 * Holds the out-of-line members of the status base class; the string form of SendNewStatus takes
 * its value by reference, where the template would copy the string.
 */
#include "StatusProcessor.h"

StatusProcessor::StatusProcessor(HisiAvOpSender& sender)
    : m_NoStreamPid(0x1FFF), m_Sender(sender), m_Log(log4cpp::Category::getInstance("plover.statusProcessor")) {}

StatusProcessor::~StatusProcessor() {}

bool StatusProcessor::SendNewStatus(unsigned opId, unsigned index, const std::string& value, std::string& stored,
                                    bool force) {
  if (!force && value == stored) return true;
  if (!m_Sender.TransmitStatus(opId, index, value)) return false;
  stored = value;
  return true;
}

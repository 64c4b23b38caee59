// The stored identifier word of a video format (see VideoFormatBase.h).
#include "vidformat/VideoFormatBase.h"

#include "Endian.h"

VideoFormatBase::VideoFormatBase(unsigned int id) : m_Id(XP::Endian::HostToBig<uint32_t>(id)) {}

uint32_t VideoFormatBase::GetId() const { return XP::Endian::BigToHost<uint32_t>(m_Id); }

VideoFormatBase& VideoFormatBase::operator=(const VideoFormatBase& other) {
  if (&other != this) m_Id = other.m_Id;
  return *this;
}

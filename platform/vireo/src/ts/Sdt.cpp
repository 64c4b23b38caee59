/*
 * Collects the services of an SDT from all its sections into one list and decodes their names on
 * request. The constructor checks every length and fills the list only when the whole table fits.
 * Both name getters use GetNames to locate the raw text, and DvbString converts it to UTF-8.
 */
#include "vireo/Sdt.h"

#include "ByteReader.h"
#include "TableCheck.h"
#include "vireo/DvbString.h"

namespace Vireo {

Sdt::Sdt(const SectionList& list) : m_List(list), m_Valid(false), m_OriginalNetworkId(0) {
  const uint8_t tableId = list.GetTableId();
  // The SDT of this transport stream and that of another are both accepted, and the check runs
  // with whichever id the list has.
  if ((tableId != TABLE_ID_ACTUAL && tableId != TABLE_ID_OTHER) || !IsWellFormedTable(list, tableId))
    return;
  std::vector<Service_t> services;
  for (unsigned int n = 0; n < list.GetCount(); ++n) {
    const Section& s = list.GetSection(n);
    const uint8_t* body = s.GetBody();
    const unsigned int size = s.GetBodySize();
    if (size < 3)
      return;
    // The first section's id stands for the whole table; later ones are not compared.
    if (n == 0)
      m_OriginalNetworkId = Bytes::Get16(body);
    // Services start after the network id and one more byte.
    for (unsigned int at = 3; at < size;) {
      if (at + 5 > size)
        return;
      const unsigned int loopLength = Bytes::Get12(body + at + 3);
      if (at + 5 + loopLength > size)
        return;
      Service_t service;
      service.id = Bytes::Get16(body + at);
      if (loopLength)
        service.descriptors =
            DescriptorList(s.GetBytes().Subslice(Section::LONG_HEADER_SIZE + at + 5, loopLength));
      services.push_back(service);
      at += 5 + loopLength;
    }
  }
  m_Services.swap(services);
  m_Valid = true;
}

int Sdt::GetIndexFromServiceId(uint16_t serviceId) const {
  for (size_t i = 0; i < m_Services.size(); ++i)
    if (m_Services[i].id == serviceId)
      return static_cast<int>(i);
  return -1;
}

uint16_t Sdt::GetServiceId(unsigned int i) const { return i < m_Services.size() ? m_Services[i].id : 0; }

DescriptorList Sdt::GetServiceDescriptors(unsigned int i) const {
  return i < m_Services.size() ? m_Services[i].descriptors : DescriptorList();
}

uint8_t Sdt::GetServiceType(unsigned int i) const {
  Descriptor d = GetServiceDescriptors(i).GetDescriptorByTag(TAG_SERVICE);
  // Byte 2 is the first after tag and length. A zero length also covers a missing descriptor.
  return d.GetLength() ? d.GetBytes()[2] : 0;
}

// The outputs point at the descriptor's own bytes, without a terminator. After false they may be
// unset or half set, so callers test the result first.
bool Sdt::GetNames(unsigned int i, const uint8_t*& provider, unsigned int& providerSize, const uint8_t*& name,
                   unsigned int& nameSize) const {
  // service_type, provider name (length, bytes), service name (length, bytes).
  Descriptor d = GetServiceDescriptors(i).GetDescriptorByTag(TAG_SERVICE);
  const unsigned int length = d.GetLength();
  if (length < 2)
    return false;  // also no descriptor at all
  const uint8_t* p = d.GetBytes().GetBegin() + 2;
  // With length 10, a provider name of 8 bytes passes here but leaves no room for the next length
  // byte, which the check below catches.
  if (2u + p[1] > length)
    return false;
  provider = p + 2;
  providerSize = p[1];
  const unsigned int at = 2 + providerSize;
  // The first test guards the read of p[at]. With length 10 and a 3-byte provider, at is 5 and the
  // name may take 4 bytes.
  if (at >= length || at + 1 + p[at] > length)
    return false;
  name = p + at + 1;
  nameSize = p[at];
  return true;
}

std::string Sdt::GetServiceName(unsigned int i) const {
  const uint8_t *provider, *name;
  unsigned int providerSize, nameSize;
  return GetNames(i, provider, providerSize, name, nameSize) ? DvbString::ToUtf8(name, nameSize) : std::string();
}

std::string Sdt::GetProviderName(unsigned int i) const {
  const uint8_t *provider, *name;
  unsigned int providerSize, nameSize;
  return GetNames(i, provider, providerSize, name, nameSize) ? DvbString::ToUtf8(provider, providerSize)
                                                              : std::string();
}

}  // namespace Vireo

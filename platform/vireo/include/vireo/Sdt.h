// Reader of a DVB service description table (SDT, ETSI EN 300 468 5.2.3; table id 0x42 for
// the actual transport stream, 0x46 for another): original network id and, over all
// sections, the services with their descriptors; the service descriptor (0x48) gives the
// type and names, as UTF-8 (DvbString). A list that is not a well-formed SDT, or whose
// service loop runs past its section, reads as invalid with no services. Copies share the
// sections. Value type, no lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vireo/DescriptorList.h"
#include "vireo/SectionList.h"

namespace Vireo {

class Sdt {
 public:
  static constexpr uint8_t TABLE_ID_ACTUAL = 0x42;
  static constexpr uint8_t TABLE_ID_OTHER = 0x46;
  static constexpr uint8_t TAG_SERVICE = 0x48;

  Sdt() : m_Valid(false), m_OriginalNetworkId(0) {}
  explicit Sdt(const SectionList& list);

  bool GetValid() const { return m_Valid; }
  uint16_t GetTransportStreamId() const { return m_Valid ? m_List.GetTableIdExtension() : 0; }
  uint16_t GetOriginalNetworkId() const { return m_OriginalNetworkId; }
  uint8_t GetVersion() const { return m_Valid ? m_List.GetVersion() : 0; }

  unsigned int GetServiceCount() const { return static_cast<unsigned int>(m_Services.size()); }
  // Position of the first service with the id, -1 when none.
  int GetIndexFromServiceId(uint16_t serviceId) const;
  // Past the last service: id 0, no descriptors, type 0, empty names.
  uint16_t GetServiceId(unsigned int i) const;
  DescriptorList GetServiceDescriptors(unsigned int i) const;
  // From the service's first service descriptor.
  uint8_t GetServiceType(unsigned int i) const;
  std::string GetServiceName(unsigned int i) const;
  std::string GetProviderName(unsigned int i) const;

 private:
  struct Service_t {
    uint16_t id;
    DescriptorList descriptors;
  };
  // The provider and service name fields of the service's descriptor; false without one.
  bool GetNames(unsigned int i, const uint8_t*& provider, unsigned int& providerSize, const uint8_t*& name,
                unsigned int& nameSize) const;

  SectionList m_List;
  bool m_Valid;
  uint16_t m_OriginalNetworkId;
  std::vector<Service_t> m_Services;
};

}  // namespace Vireo

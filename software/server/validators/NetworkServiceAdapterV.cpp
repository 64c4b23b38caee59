/*
 * Refuses a transaction touching the web service rows when neither HTTP nor HTTPS is enabled, or
 * when no enabled adapter row belongs to an enabled one of the two. The access check runs only if
 * the stream-state check before it succeeded, so the first refusal is the one reported. The two
 * Load methods add read specs to a request supplied by their caller.
 */
#include "NetworkServiceAdapterV.h"

#include "ValidatorSupport.h"
#include "talon/CDBImage.h"
#include "talon/CDataEngine.h"

Talon::CRet NetworkServiceAdapterV::ValidateOpDependency(Talon::CDBImage& image, ValidateCondition_e,
                                                         ActionOnInvalid_e) {
  Talon::CRet ret = ValidateNetworkAdapterHideForStreamState(image);
  if (ret.Success()) ret = CheckForUiAccess(image);
  return ret;
}

Talon::CRet NetworkServiceAdapterV::CheckForUiAccess(const Talon::CDBImage& image) const {
  Talon::CParam request(Talon::PARAM_LIST);
  // The id is the name's length followed by its character codes: HTTP becomes .4.72.84.84.80 and
  // HTTPS .5.72.84.84.80.83. The differing first number keeps the HTTP pattern below from also
  // matching HTTPS rows.
  const std::string http = Talon::COid::Str2Oid("HTTP", true).OidStr();
  const std::string https = Talon::COid::Str2Oid("HTTPS", true).OidStr();
  ValidatorSupport::AddSpec(request, "networkserviceState" + http);
  ValidatorSupport::AddSpec(request, "networkserviceState" + https);
  ValidatorSupport::AddSpec(request, "networkserviceadapterState" + http + "%");
  ValidatorSupport::AddSpec(request, "networkserviceadapterState" + https + "%");

  Talon::CParam changes;
  Talon::CRet read = image.GetVars(Talon::DB_AUTH_USER, request, changes);
  Talon::CRet ret(true);
  // Tested before the read's own success, so a transaction with no changes to these rows is
  // accepted even if the read failed.
  if (changes.IsNull()) return ret;
  if (!read.Success()) return ret.Fail(ValidatorSupport::kQueryFailed, Talon::CParam(), 0);

  const Talon::CParam& services = read.Val()["networkserviceState"];
  bool anyService = false;
  for (size_t i = 0; i < services.Length(); ++i)
    if (services[services.GetKey(i)].ToUInt32(0) == 1) anyService = true;
  if (!anyService) return ret.Fail("At least 1 of http and https services must be enabled.", Talon::CParam(), 0);

  const Talon::CParam& adapters = read.Val()["networkserviceadapterState"];
  for (size_t i = 0; i < adapters.Length(); ++i) {
    const std::string key = adapters.GetKey(i);
    if (adapters[key].ToUInt32(0) != 1) continue;
    Talon::COid row(key);
    // The row key starts with the service name's id: its length, then its characters.
    const std::string service = row.OidSubStrL(row.GetDigitL(0) + 1);
    // Row .4.72.84.84.80.2 starts with 4, so its first five numbers give the HTTP service key. An
    // enabled adapter of a disabled service does not count, and the loop goes on to the next row;
    // one match is enough.
    if (services[service].ToUInt32(0) == 1) return ret;
  }
  return ret.Fail("At least 1 adapter of http or https must be enabled.", Talon::CParam(), 0);
}

Talon::CRet NetworkServiceAdapterV::ValidateNetworkAdapterHideForStreamState(Talon::CDBImage&) const {
  return Talon::CRet(true);
}

Talon::CRet NetworkServiceAdapterV::CheckWhetherNetworkAdapterIsUsedForStream(const Talon::CDBImage&,
                                                                              const std::string&) const {
  return Talon::CRet(true);
}

Talon::CRet NetworkServiceAdapterV::CheckNetworkAdapterHideForStreamState(const Talon::CDataEngine&,
                                                                          const std::string&) const {
  return Talon::CRet(true);
}

void NetworkServiceAdapterV::LoadHlxModules(Talon::CParam& request) {
  for (const char* spec : {"networkserviceadapterState.%", "inputType.%", "inputsrcState.%", "mpegiptxNic.%",
                           "mpegiprxNic.%", "zixiinputNic.%", "srtinputNic.%", "hlsrxNic.%"})
    ValidatorSupport::AddSpec(request, spec);
}

// Shares no label with LoadHlxModules, so one request can be passed through both without asking
// for anything twice.
void NetworkServiceAdapterV::LoadQfmModules(Talon::CParam& request) {
  for (const char* spec : {"mpegipplayoutNic.%", "mpegiprecordNic.%", "mpegiparchiveNic.%",
                           "mpegipscheduledplayoutNic.%", "mpegiptxdelayNic.%", "mpegiprxdelayNic.%",
                           "mpegiprxdisasterrecoveryNic.%", "mpegiptxdisasterrecoveryNic.%"})
    ValidatorSupport::AddSpec(request, spec);
}

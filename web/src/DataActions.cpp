// Variable, alarm and transaction actions: one framework call each (two for the alarms),
// as the acting user; the framework applies its own access rules.
#include "Actions.h"
#include "talon/COid.h"

namespace Talon {

namespace {

COid FirstInst(const CParam& params) { return COid(params["firstInst"].ToString("")); }

}  // namespace

// Writes the result's value alone, as the other plain reads do; GetStores, SendTxn and GetAlarms
// pass the whole result through ResultParam instead.
void GetVars(const std::string& user, const CParam& params, CCgi& cgi, CTalonClient& client) {
  cgi.Write(kJsonContent);
  cgi.Write(client.ReadVars(user, params["filter"]).Val().Serialize(false));
}

void GetVarsByValue(const std::string& user, const CParam& params, CCgi& cgi, CTalonClient& client) {
  cgi.Write(kJsonContent);
  cgi.Write(client.ReadVarsByValue(user, params["filter"], params["value"].ToString("")).Val().Serialize(false));
}

void GetBulk(const std::string& user, const CParam& params, CCgi& cgi, CTalonClient& client) {
  cgi.Write(kJsonContent);
  CRet r = client.ReadBulk(user, params["filter"], params["max"].ToUInt32(0), params["limit"].ToBool(false));
  cgi.Write(r.Val().Serialize(false));
}

// The rows start from firstInst, and maxRows falls back to 0 when the request gives no usable
// number.
void GetGroups(const std::string& user, const CParam& params, CCgi& cgi, CTalonClient& client) {
  cgi.Write(kJsonContent);
  CRet r = client.ReadGroups(user, params["filter"], FirstInst(params), params["maxRows"].ToUInt32(0));
  cgi.Write(r.Val().Serialize(false));
}

void GetStores(const std::string& user, const CParam& params, CCgi& cgi, CTalonClient& client) {
  cgi.Write(kJsonContent);
  // The revision is read as 64 bits, unlike the row count, so large revisions are not cut.
  CRet r = client.ReadStores(user, params["filter"], params["revision"].ToUInt64(0), FirstInst(params),
                             params["maxRows"].ToUInt32(0));
  cgi.Write(ResultParam(r).Serialize(false));
}

// The user parameter is unnamed because specs are read without one; it stays so that the signature
// matches the other actions.
void GetVarSpecs(const std::string&, const CParam& params, CCgi& cgi, CTalonClient& client) {
  cgi.Write(kJsonContent);
  cgi.Write(client.ReadVarSpecs(params["filter"]).Val().Serialize(false));
}

void GetGroupSpecs(const std::string&, const CParam& params, CCgi& cgi, CTalonClient& client) {
  cgi.Write(kJsonContent);
  cgi.Write(client.ReadGroupSpecs(params["filter"]).Val().Serialize(false));
}

void GetPermissions(const std::string& user, const CParam& params, CCgi& cgi, CTalonClient& client) {
  cgi.Write(kJsonContent);
  cgi.Write(client.ReadPermissions(user, params["filter"]).Val().Serialize(false));
}

void SendTxn(const std::string& user, const CParam& params, CCgi& cgi, CTalonClient& client) {
  cgi.Write(kJsonContent);
  // The request's parameters go to the framework unchanged as the body of the transaction, so
  // their checking is left to it.
  cgi.Write(ResultParam(client.SendRequest(user, "talon.txn", params)).Serialize(false));
}

// Joins two reads by instance: the alarms give state and time, the conditions give name and
// location. Both reads are done before anything is written.
void GetAlarms(const std::string& user, const CParam& params, CCgi& cgi, CTalonClient& client) {
  CRet stores = client.ReadStores(user, ListOf("ManagedAlarms"), params["revision"].ToUInt64(0), FirstInst(params),
                                  params["maxRows"].ToUInt32(0));
  // The request's firstInst and maxRows page the alarms only. Conditions are read with fixed
  // arguments, so that an alarm on a later page can still find its own.
  CRet conditions = client.ReadGroups(user, ListOf("SysConditions"), COid(".0"), 0);
  cgi.Write(kJsonContent);
  const int32_t state = params["state"].ToInt32(0);
  const CParam& alarms = stores.Val()["groups"]["ManagedAlarms"]["rows"];
  const CParam& conds = conditions.Val()["SysConditions"];
  CParam rows(PARAM_LIST);
  for (size_t i = 0; i < alarms.Length(); ++i) {
    const CParam& alarm = alarms[i];
    const std::string inst = alarm["inst"].ToString();
    // State 0 means no filter. The filter runs after the paged read, so a page may come out short:
    // with maxRows 50 and 12 alarms in the wanted state among those read, at most 12 rows are
    // listed.
    if (state != 0 && state != alarm["alarmState"].ToInt32(0)) continue;
    // Tested before conds[inst] is used below, so those lookups always have an entry to read.
    if (!conds.KeyExists(inst)) continue;  // an alarm without its condition is not listed
    CParam row(PARAM_OBJECT);
    row["alarmState"] = alarm["alarmState"];
    row["alarmTime"] = alarm["alarmTime"];
    row["alarmName"] = conds[inst]["syscondName"];
    row["alarmLocation"] = conds[inst]["syscondLoc"];
    rows.AddParam(row);
  }
  CParam value(PARAM_OBJECT);
  // Taken from the alarm store's read, whose revision parameter the request supplies; the
  // conditions have no part in it.
  value["revision"] = stores.Val()["revision"];
  value["rows"] = rows;
  CRet ret;
  ret.Succeed("", value, 0);
  cgi.Write(ResultParam(ret).Serialize(false));
}

}  // namespace Talon

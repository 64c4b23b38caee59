// SsOpInterface: the value encodings between framework values (text) and the data bytes of
// a link operation (integers most significant byte first).
#include <log4cpp/Category.hh>

#include "CIpAddress.h"
#include "CMacAddress.h"
#include "SsOpInterface.h"

// Narrow types keep the low bits of the value instead of clamping it. A VT_UINT8 setting of 300
// goes out as 300 & 0xFF = 44, and a VT_INT8 of -1 as the byte 0xFF, which GetOpDataAsString turns
// back into -1. Range checks therefore have to happen before this call.
void SsOpInterface::SetOpData(DataVarType_e type, const Talon::CParam& value, SsOp& op) {
  switch (type) {
    case VT_INT32: op.SetData32(value.ToInt32()); break;
    case VT_UINT32: op.SetDataU32(value.ToUInt32()); break;
    case VT_INT8: op.SetDataU8(static_cast<unsigned char>(value.ToInt32() & 0xFF)); break;
    case VT_UINT8: op.SetDataU8(static_cast<unsigned char>(value.ToUInt32() & 0xFF)); break;
    case VT_INT16: op.SetData16(static_cast<short>(value.ToInt32() & 0xFFFF)); break;
    case VT_UINT16: op.SetDataU16(static_cast<unsigned short>(value.ToUInt32() & 0xFFFF)); break;
    case VT_BOOL: op.SetDataU8(value.ToBool() ? 1 : 0); break;
    case VT_MAC: {
      const std::string text = value.ToString();
      XP::CMacAddress mac;
      if (!mac.Set(text)) {
        // The method returns nothing, so this log line is the only sign of a bad address;
        // CreateAndSendOpToSs goes on to send the operation.
        m_logger.error("%s Invalid MacAddress %s", "SetOpData", text.c_str());
        op.SetDataU8(std::string());
        break;
      }
      op.SetDataU8(static_cast<std::string>(mac));
      break;
    }
    case VT_IP: op.SetDataU32(XP::CIpAddress(value.ToString()).GetIpInt()); break;
    case VT_STRING: op.SetDataU8(value.ToString()); break;
    default:
      m_logger.error("%s unhandled type %d", "SetOpData", static_cast<int>(type));
      op.SetDataU8(std::string());
      break;
  }
}

std::string SsOpInterface::GetOpDataAsString(XP::CSharedPtr<SsOp> op, DataVarType_e type) {
  switch (type) {
    case VT_INT32: return std::to_string(op->GetData32());
    case VT_UINT32: return std::to_string(op->GetDataU32());
    // The inner cast gives the byte its sign whatever the platform's plain char is: 0xFF becomes
    // "-1" here and "255" under VT_UINT8.
    case VT_INT8: return std::to_string(static_cast<int>(static_cast<signed char>(op->GetData8(0))));
    case VT_UINT8: return std::to_string(static_cast<unsigned>(op->GetDataU8(0)));
    case VT_INT16: return std::to_string(op->GetData16());
    case VT_UINT16: return std::to_string(op->GetDataU16());
    // Any non-zero byte counts as true, so a received 2 is published as "1".
    case VT_BOOL: return op->GetDataU8(0) != 0 ? "1" : "0";
    case VT_MAC: {
      const std::string text = op->GetDataString();
      XP::CMacAddress mac;
      if (!mac.Set(text)) {
        m_logger.error("%s Invalid MacAddress %s", "GetOpDataAsString", text.c_str());
        return "";
      }
      return static_cast<std::string>(mac);
    }
    case VT_IP: {
      XP::CIpAddress ip;
      ip.SetIpInt(op->GetDataU32());
      return ip.GetIp();
    }
    case VT_STRING: return op->GetDataString();
    default:
      m_logger.error("%s Unhandled Type %u", "GetOpDataAsString", static_cast<unsigned>(type));
      // StatusOpSet hands the returned text to UpdateVar unchecked, so this word is offered to the
      // engine as the variable's value.
      return "UNHANDLED";
  }
}

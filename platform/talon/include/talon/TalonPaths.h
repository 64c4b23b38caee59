// System paths of the server framework. Each converts to its system path text; resolve
// it under the path root (SysEnv::Path(PROFILES_DIR + name)) before opening. Directory
// texts end with '/'. Tests may replace a text with Override() (CPathConstant.h).
// The names are also declared at global scope, as the framework's users write them.
#pragma once

#include "talon/CPathConstant.h"

namespace Talon {

extern const CPathConstant DEFAULT_UPLOAD_PATH;      // uploads of the web interface
extern const CPathConstant VAR_CONFIG_DIR;           // persistent configuration
extern const CPathConstant SESS_DIR;                 // web sessions, one file each
extern const CPathConstant UNIT_INFO_FILE;           // product information
extern const CPathConstant INBAND_UPDATE_FILENAME;   // in-band update package
extern const CPathConstant INBAND_DEVICES_CSV;       // in-band device list
extern const CPathConstant PROFILES_DIR;             // stored profiles
extern const CPathConstant SECURITY_CERTIFICATE_SIGNING_REQUEST_DIR;  // generated CSRs
extern const CPathConstant DIAG_FILENAME;            // diagnostics report
extern const CPathConstant SYSTEM_CONFIG_FILE;       // written by boardprobe at boot
extern const CPathConstant EVENT_LOG_FILE;           // the managed event log (text, one line each)
extern const CPathConstant RECEIVED_DIR;             // uploaded files handed to the unit, per row
extern const CPathConstant DOWNLOAD_DIR;             // files the unit prepared for a client

// Extension of profile files.
constexpr const char* PROFILE_EXT = ".pfl";

}  // namespace Talon

using Talon::DEFAULT_UPLOAD_PATH;
using Talon::VAR_CONFIG_DIR;
using Talon::SESS_DIR;
using Talon::UNIT_INFO_FILE;
using Talon::INBAND_UPDATE_FILENAME;
using Talon::INBAND_DEVICES_CSV;
using Talon::PROFILES_DIR;
using Talon::SECURITY_CERTIFICATE_SIGNING_REQUEST_DIR;
using Talon::DIAG_FILENAME;
using Talon::SYSTEM_CONFIG_FILE;
using Talon::PROFILE_EXT;

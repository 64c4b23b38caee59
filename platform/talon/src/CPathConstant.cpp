// Named system paths (see CPathConstant.h and TalonPaths.h).
#include "talon/CPathConstant.h"

#include "sysenv/SysPath.h"
#include "talon/TalonPaths.h"

namespace Talon {

// The constants hold the plain system path; SysEnv::Path turns it into the one to open. Use the
// resolved form for file access.
std::string CPathConstant::Resolved() const { return SysEnv::Path(Str()); }

// Directory texts end with '/', because callers append file names directly.
const CPathConstant DEFAULT_UPLOAD_PATH("/tmp/uploads/");
const CPathConstant VAR_CONFIG_DIR("/var/config/");
const CPathConstant SESS_DIR("/tmp/sessions/");
const CPathConstant UNIT_INFO_FILE("/var/config/unitinfo.json");
// Both in-band files spell out the upload directory in full, so a change of DEFAULT_UPLOAD_PATH
// has to be repeated in these two lines.
const CPathConstant INBAND_UPDATE_FILENAME("/tmp/uploads/inbandupdate.tar.gz");
const CPathConstant INBAND_DEVICES_CSV("/tmp/uploads/inbanddevices.csv");
// CProfile appends a bare file name to this text, so the trailing slash must stay.
const CPathConstant PROFILES_DIR("/var/config/profiles/");
const CPathConstant SECURITY_CERTIFICATE_SIGNING_REQUEST_DIR("/var/config/security/csr/");
const CPathConstant DIAG_FILENAME("/tmp/diagnostics.txt");
const CPathConstant SYSTEM_CONFIG_FILE("/tmp/systemconfig.json");
const CPathConstant EVENT_LOG_FILE("/var/config/talon/eventlog.txt");
const CPathConstant RECEIVED_DIR("/tmp/received/");
const CPathConstant DOWNLOAD_DIR("/tmp/downloads/");

}  // namespace Talon

// CIpV6Address.h compiles on its own: it is the first and only include here.
#include "CIpV6Address.h"

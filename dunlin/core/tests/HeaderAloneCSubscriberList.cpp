// CSubscriberList.h compiles on its own: it is the first and only include here.
#include "CSubscriberList.h"

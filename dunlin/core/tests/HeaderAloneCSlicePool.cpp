// CSlicePool.h compiles on its own: it is the first and only include here.
#include "CSlicePool.h"

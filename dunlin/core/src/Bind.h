// XP::Bind lives with the functor templates.
#pragma once

#include "CFunctor.h"

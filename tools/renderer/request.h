// The request parsing lives with the renderer; the stand-ins share it.
#pragma once

#include "../../tessellor/src/request.h"

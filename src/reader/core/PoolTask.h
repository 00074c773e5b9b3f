#pragma once

// runInPool lives with the rest of the background-work toolkit.
#include "platform/BackgroundWork.h"

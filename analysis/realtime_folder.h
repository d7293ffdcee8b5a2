// The monitor folder moved to the engine, where both programs reach it.
#pragma once

#include "engine/sources/monitor_folder.h"

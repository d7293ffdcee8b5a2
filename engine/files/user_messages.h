// The engine's user-message hook, for the program files that include it under this name; it lives
// in engine/image/user_messages.h, where every engine library reaches it.
#pragma once

#include "engine/image/user_messages.h"

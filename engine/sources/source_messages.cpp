/*
 * Holds one process-wide error hook in a function-local static and passes each text to it,
 * dropping the text when no hook is set.
 */
#include "engine/sources/source_messages.h"

#include <utility>

namespace {

SourceErrorHook& Hook()
{
    static SourceErrorHook hook;
    return hook;
}

}  // namespace

void SetSourceErrorHook(SourceErrorHook hook) { Hook() = std::move(hook); }

void ShowSourceError(const std::string& text)
{
    if (Hook()) Hook()(text);
}

// How the image sources tell the user about a folder they cannot read. The engine shows nothing
// itself: the program installs a hook that puts the text into an error message box.
#pragma once

#include <functional>
#include <string>

// Receives the complete text of an error message (shown with the error icon).
using SourceErrorHook = std::function<void(const std::string& text)>;

// Installs the hook (an empty function removes it; without a hook the messages are dropped).
void SetSourceErrorHook(SourceErrorHook hook);

// Hands `text` to the installed hook, if any.
void ShowSourceError(const std::string& text);

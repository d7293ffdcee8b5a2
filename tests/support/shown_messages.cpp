/*
 * Keeps each text passed to the user-message hook in a function-local static vector, ignoring the
 * caption and kind.
 */
#include "tests/support/shown_messages.h"

namespace testsupport {

std::vector<std::string>& ShownMessages()
{
    static std::vector<std::string> texts;
    return texts;
}

void RecordShownMessage(const std::string&, const std::string& text, UserMessageKind) { ShownMessages().push_back(text); }

}  // namespace testsupport

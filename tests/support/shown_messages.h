// The texts the engine shows through its user-message hook, recorded for the tests of readers and
// writers, and a fixture that records them (with a temporary folder) for the length of one test.
#pragma once

#include "engine/image/user_messages.h"
#include "tests/support/star_field.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace testsupport {

// What RecordShownMessage has recorded.
std::vector<std::string>& ShownMessages();
// A user-message hook that appends the text to ShownMessages().
void RecordShownMessage(const std::string& caption, const std::string& text, UserMessageKind kind);

class ShownMessagesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ShownMessages().clear();
        previous_ = SetUserMessageHook(RecordShownMessage);
    }
    void TearDown() override { SetUserMessageHook(previous_); }
    TempDir dir;

private:
    UserMessageHook previous_ = nullptr;
};

}  // namespace testsupport

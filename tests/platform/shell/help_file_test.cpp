// Opening the help file through a stand-in for the desktop's opener: what the user is told when the
// file, the opener or a viewer for it is missing, and what the opener is given when all is there.
#include "platform/feedback/feedback.h"
#include "platform/shell/help_file.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

class HelpFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        SetFeedback(&feedback);
        // A folder whose name a shell would split: the opener gets the path as one argument.
        folder = dir_.path().toStdString() + "/bin; echo x";
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder)));
        record = dir_.path().toStdString() + "/opened";
    }
    void TearDown() override
    {
        EXPECT_TRUE(QTest::qWaitFor([] { return HelpOpenersRunning() == 0; }, 10000));
        QTest::qWait(10);  // the ended openers are deleted from the event loop
        SetHelpOpener("");
        SetFeedback(nullptr);
    }
    // A stand-in opener that notes its working folder and its arguments, then exits with `code`.
    std::string Opener(int code)
    {
        const std::string path = dir_.path().toStdString() + "/opener" + std::to_string(code);
        std::ofstream(path) << "#!/bin/sh\nprintf '%s|%s|%s' \"$PWD\" \"$#\" \"$1\" > '" << record << "'\nexit "
                            << code << "\n";
        EXPECT_EQ(::chmod(path.c_str(), 0755), 0);
        return path;
    }
    std::string Recorded() const
    {
        std::ifstream in(record);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    RecordingFeedback feedback;
    std::string folder, record;

private:
    QTemporaryDir dir_;
};

TEST_F(HelpFileTest, WhatTheUserIsToldAndWhatTheOpenerIsGiven)
{
    const std::string path = folder + "/Quarvex.chm";
    struct Case {
        const char* what;
        bool fileThere;
        int openerExit;  // -1: no opener at all
        bool started;
        std::string message;  // empty: none
    };
    const Case cases[] = {
        {"no help file", false, 0, false, "Cannot find help file: " + path},
        {"no opener", true, -1, false, HelpOpenerMissingText(path)},
        {"the opener finds no viewer", true, 3, true, HelpViewerMissingText(path)},
        {"the opener fails otherwise", true, 4, true, HelpViewerMissingText(path)},
        {"the opener opens it", true, 0, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        feedback.messages.clear();
        QFile::remove(QString::fromStdString(record));
        QFile::remove(QString::fromStdString(path));
        if (c.fileThere)
            std::ofstream(path) << "help";
        SetHelpOpener(c.openerExit < 0 ? folder + "/no-such-opener" : Opener(c.openerExit));

        EXPECT_EQ(OpenHelpFile(folder, "Zephane", nullptr), c.started);
        ASSERT_TRUE(QTest::qWaitFor([] { return HelpOpenersRunning() == 0; }, 10000));
        if (c.started)
            EXPECT_EQ(Recorded(), folder + "|1|" + path);
        else
            EXPECT_EQ(Recorded(), "");
        if (c.message.empty()) {
            EXPECT_TRUE(feedback.messages.empty());
            continue;
        }
        ASSERT_EQ(feedback.messages.size(), 1u);
        EXPECT_EQ(feedback.messages[0].caption, "Zephane");
        EXPECT_EQ(feedback.messages[0].text, c.message);
    }
}

TEST_F(HelpFileTest, TheMessagesNameWhatIsMissingAndHowToGetIt)
{
    const std::string opener = HelpOpenerMissingText("/x/Quarvex.chm");
    EXPECT_EQ(opener.rfind("Cannot open help file: /x/Quarvex.chm\n", 0), 0u);
    for (const char* part : {"xdg-open", "apt-get install xdg-utils xchm", "./build.sh start"})
        EXPECT_NE(opener.find(part), std::string::npos) << part;
    const std::string viewer = HelpViewerMissingText("/x/Quarvex.chm");
    for (const char* part : {"CHM", "apt-get install xchm", "./build.sh start"})
        EXPECT_NE(viewer.find(part), std::string::npos) << part;
}

}  // namespace

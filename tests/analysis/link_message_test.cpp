// The link message: the marked rows' text, handed as one data block to the window titled
// "QRVXS:Link" of another program (the test receiver).
#include "analysis/command_ids.h"
#include "analysis/image_list_model.h"
#include "analysis/link_message.h"
#include "engine/files/image_prop.h"
#include "platform/desktop/core/desktop_client.h"
#include "platform/desktop/endpoint_adapter.h"
#include "platform/desktop/messages.h"
#include "tests/analysis/analysis_fixture.h"

#include <QApplication>
#include <QItemSelectionModel>
#include <QTableView>
#include <QTest>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <clocale>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

// environ is declared so posix_spawn can hand the test's own environment to the receiver.
extern char** environ;

using namespace std::chrono_literals;

namespace {

// The test receiver program with a window titled "QRVXS:Link"; it logs each message (a data block
// with its kind and bytes) and holds its first message for `firstHangMs`.
class LinkReceiver {
public:
    // The receiver gets the log path, the window title to create and the hang time in ms as its
    // arguments.
    LinkReceiver(const std::string& log, int firstHangMs = 0)
    {
        const std::string exe = std::string(QRVX_BINARY_DIR) + "/tests/qrvx_test_receiver";
        const std::string hang = std::to_string(firstHangMs);
        char* argv[] = {const_cast<char*>(exe.c_str()), const_cast<char*>(log.c_str()),
                        const_cast<char*>(kLinkWindowTitle), const_cast<char*>(hang.c_str()), nullptr};
        // posix_spawn returns 0 on success or an error number, so the message shows which program
        // failed to start.
        EXPECT_EQ(0, posix_spawn(&pid_, exe.c_str(), nullptr, nullptr, argv, environ)) << exe;
        // Polls every 5 ms for up to 10 s until the receiver's window exists. `found` tells the
        // test whether it appeared in time.
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (!desktop::FindWindowByTitle(kLinkWindowTitle) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(5ms);
        found = desktop::FindWindowByTitle(kLinkWindowTitle).has_value();
    }
    // SIGKILL ends even a receiver that is still hanging. waitpid reaps it so its window is gone
    // before the next test.
    ~LinkReceiver()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool found = false;

private:
    pid_t pid_ = -1;
};

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class LinkTest : public AnalysisTest {
protected:
    void SetUp() override
    {
        AnalysisTest::SetUp();
        // The link's wait bound is reset in SetUp and in TearDown, so a test that shortens it (500
        // ms below) cannot affect others.
        SetLinkBound(10000ms);
    }
    void TearDown() override
    {
        SetLinkBound(10000ms);
        AnalysisTest::TearDown();
    }
    // Three rows, measured as the link text shows them; rows 0 and 2 selected.
    std::unique_ptr<CBrellinDlg> ThreeRows()
    {
        std::vector<std::string> paths;
        // "b c.fit" puts a space in a path sent over the link.
        for (const char* name : {"a.fit", "b c.fit", "d.fit"}) {
            paths.push_back(files.file(name));
            std::ofstream(paths.back()) << "x";
        }
        auto dlg = Start();
        feedback.fileAnswers.push_back(paths);
        dlg->OnCommand(ID_OPEN);
        EXPECT_EQ(dlg->Model()->rowCount(), 3);
        // a and b get measured values. d gets -1 in both fields, which the link text shows as
        // "-1.000000".
        const float values[3][2] = {{2.5f, 91.0f}, {3.25f, 88.5f}, {-1.0f, -1.0f}};
        for (int row = 0; row < dlg->Model()->rowCount(); ++row) {
            ImageProp* p = dlg->Model()->Prop(row);
            // Rows are matched by file name, so these values do not rely on the order in which the
            // rows were opened.
            const std::string name = p->fullPath.substr(p->fullPath.find_last_of('/') + 1);
            const int i = name == "a.fit" ? 0 : name == "b c.fit" ? 1 : 2;
            p->fwhm = values[i][0];
            p->aspect = values[i][1];
        }
        return dlg;
    }
};

}  // namespace

TEST(LinkText, OneRecordPerRowInOrderInTheCLocale)
{
    ImageProp a, b;
    a.fullPath = "/img/a.fit";
    a.fwhm = 2.5f;
    a.aspect = 91.0f;
    // The delimiter characters inside the path are sent unchanged.
    b.fullPath = "/img/odd:name|b.fit";  // sent unchanged: the receiver's format
    // Each record is the full path, ":fwhm=" and ":aspect=" with six decimals, then "|".
    const std::string expected =
        "/img/a.fit:fwhm=2.500000:aspect=91.000000|/img/odd:name|b.fit:fwhm=-1.000000:aspect=-1.000000|";
    EXPECT_EQ(LinkText({&a, &b}), expected);
    // An empty list gives an empty text, not a lone delimiter.
    EXPECT_EQ(LinkText({}), "");
    // The numeric locale is switched to one with a comma decimal separator. Getting the same text
    // shows that LinkText formats numbers independently of the locale.
    const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
    ASSERT_TRUE(std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) << "the de_DE.UTF-8 locale (locales-all) is missing";
    EXPECT_EQ(LinkText({&a, &b}), expected);
    std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST_F(LinkTest, MarkedRowsGoToTheReceiverAsOneBlock)
{
    const std::string log = files.file("receiver.log");
    LinkReceiver receiver(log);
    ASSERT_TRUE(receiver.found);
    auto dlg = ThreeRows();
    dlg->List()->clearSelection();
    for (int row = 0; row < 3; ++row) {
        const std::string& path = dlg->Model()->Prop(row)->fullPath;
        // Marks rows 0 and 2 by name, leaving "b c.fit" unmarked.
        if (path.find("b c.fit") == std::string::npos)
            dlg->List()->selectionModel()->select(dlg->Model()->index(row, 0),
                                                  QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    std::string expected;
    for (int row = 0; row < 3; ++row) {
        const ImageProp* p = dlg->Model()->Prop(row);
        if (p->fullPath.find("b c.fit") == std::string::npos)
            expected += p->fullPath + (p->fwhm > 0 ? ":fwhm=2.500000:aspect=91.000000|" : ":fwhm=-1.000000:aspect=-1.000000|");
    }
    // Run returns true, and no message means the receiver window was found.
    EXPECT_TRUE(dlg->Commands().Run(ID_LINK_OTHER_APP));
    EXPECT_TRUE(feedback.messages.empty());
    // wParam names the sender: the main window's id on the desktop, which leads its endpoint's name.
    ASSERT_TRUE(dlg->Endpoint() && dlg->Endpoint()->IsRegistered());
    const uint64_t id = dlg->Endpoint()->WindowId();
    EXPECT_NE(id, 0u);
    char leading[32];
    // Builds "/", the window id zero-padded to 20 digits and "-". The endpoint path must contain
    // it.
    std::snprintf(leading, sizeof leading, "/%020llu-", (unsigned long long)id);
    EXPECT_NE(dlg->Endpoint()->EndpointPath().toStdString().find(leading), std::string::npos);
    // The receiver logs a begin line with the title, a number, the sender's id and 0, one data
    // line with kind 0 and the bytes in brackets, and an end line.
    EXPECT_EQ(ReadAll(log), "begin QRVXS:Link 74 " + std::to_string(id) + " 0\ndata 0 [" + expected +
                                "]\nend QRVXS:Link\n");

    // No marked row: an empty block.
    dlg->List()->clearSelection();
    // With no marked row a block is still sent, with empty data. The check reads from the log's
    // last "data" line.
    EXPECT_TRUE(dlg->Commands().Run(ID_LINK_OTHER_APP));
    EXPECT_EQ(ReadAll(log).substr(ReadAll(log).rfind("data")), "data 0 []\nend QRVXS:Link\n");
}

TEST_F(LinkTest, WithoutAReceiverTheUserIsToldAndAHungOneIsLeftAfterTheBound)
{
    auto dlg = ThreeRows();
    // Without a receiver, Run still returns true, and the user gets one message in the program's
    // own caption.
    EXPECT_TRUE(dlg->Commands().Run(ID_LINK_OTHER_APP));
    ASSERT_EQ(feedback.messages.size(), 1u);
    EXPECT_EQ(feedback.messages[0].text, "Unable to find other app.");
    EXPECT_EQ(feedback.messages[0].caption, "Quarvex");

    const std::string log = files.file("hung.log");
    // This receiver holds its first message for 20 s, far longer than the bound set below.
    LinkReceiver hung(log, 20000);
    ASSERT_TRUE(hung.found);
    SetLinkBound(500ms);
    const auto start = std::chrono::steady_clock::now();
    // Sending gives up after the 500 ms bound and reports NoAnswer. The next line allows 800 ms of
    // slack on top of the bound.
    EXPECT_EQ(SendLinkText("x"), LinkOutcome::NoAnswer);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms + 800ms);
    // Text one byte over desktop::kMaxPayload is reported as TooLarge.
    EXPECT_EQ(SendLinkText(std::string(desktop::kMaxPayload + 1, 'x')), LinkOutcome::TooLarge);
}


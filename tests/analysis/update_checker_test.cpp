/*
 * Tests the update check against a local HTTPS server set up by the fixture. Version strings and
 * version pages are parsed on their own first; then UpdateChecker runs whole checks. A check
 * fetches the version page, offers a newer version through the recorded message boxes and, on Yes,
 * downloads the installer and its signature into a folder under base_, opening the installer only
 * when both hold up. Scripted server answers set status, body and pacing; feedback.answers gives
 * the user's replies in order, while feedback.messages and feedback.opened record what the checker
 * showed and tried to open.
 */
#include "analysis/progress_dlg.h"
#include "analysis/update_checker.h"
#include "platform/net/https_get.h"

#include "tests/analysis/analysis_fixture.h"
#include "tests/analysis/update_server_fixture.h"
#include "tests/support_qt/https_test_server.h"

#include <QByteArray>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/stat.h>

using testsupport::HttpsTestServer;
using testsupport::ScriptedAnswer;
using namespace std::chrono_literals;

namespace {

TEST(UpdateVersions, ParseCompareAndSize)
{
    int v[3];
    ASSERT_TRUE(ParseVersion("1.10.0", v));
    EXPECT_EQ(v[0], 1);
    EXPECT_EQ(v[1], 10);
    EXPECT_EQ(v[2], 0);
    // Rejected: empty text, two or four parts, an empty part, trailing letters, a sign, a number
    // too large for int, and leading space.
    for (const char* bad : {"", "1.3", "1.3.4.5", "1..4", "1.3.4a", "-1.3.4", "1.3.+4", "1.3.9999999999", " 1.3.4"})
        EXPECT_FALSE(ParseVersion(bad, v)) << bad;

    struct Case {
        int candidate[3], current[3];
        bool newer;
    };
    // Parts compare as numbers from the left, so 1.10.0 is newer than 1.9.9, and an equal version
    // is not newer.
    const Case cases[] = {
        {{1, 3, 5}, {1, 3, 4}, true},  {{1, 3, 4}, {1, 3, 4}, false}, {{1, 10, 0}, {1, 9, 9}, true},
        {{1, 9, 9}, {1, 10, 0}, false}, {{2, 0, 0}, {1, 99, 99}, true}, {{1, 3, 3}, {1, 3, 4}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsNewerVersion(c.candidate, c.current), c.newer)
            << c.candidate[0] << "." << c.candidate[1] << "." << c.candidate[2];

    // Sizes above 1048576 bytes are shown in MB, others in KB, with one decimal: 2000000 / 1048576
    // is about 1.91, giving 1.9 MB; exactly 1048576 stays 1024.0 KB; a single byte rounds to 0.0
    // KB.
    EXPECT_EQ(UpdateSizeText(2000000), "1.9 MB");
    EXPECT_EQ(UpdateSizeText(1048576), "1024.0 KB");
    EXPECT_EQ(UpdateSizeText(1048577), "1.0 MB");
    EXPECT_EQ(UpdateSizeText(1), "0.0 KB");
}

TEST(UpdateVersions, VersionPagesAreCheckedWhole)
{
    VersionOffer offer;
    // A page is three fields, version, installer name and size, separated by spaces, tabs or line
    // breaks; trailing line breaks are allowed.
    ASSERT_TRUE(ParseVersionPage("1.3.5 setup.bin 2000000\r\n", offer));
    EXPECT_EQ(offer.versionText, "1.3.5");
    EXPECT_EQ(offer.installer, "setup.bin");
    EXPECT_EQ(offer.size, 2000000);
    // 1073741824 bytes is accepted as the largest size; one byte more fails below.
    EXPECT_TRUE(ParseVersionPage("2.0.0\tQuarvex_2.0.0.bin\n1073741824", offer));
    // Each fails: a missing or extra field, a short version, a name with a folder or a leading
    // dot, a size that is zero, over the largest, negative, in exponent form or too long, and an
    // HTML error page.
    const char* bad[] = {
        "",
        "1.3.5 setup.bin",
        "1.3.5 setup.bin 2000000 extra",
        "1.3 setup.bin 2000000",
        "1.3.5 ../setup.bin 2000000",
        "1.3.5 /tmp/setup.bin 2000000",
        "1.3.5 .setup.bin 2000000",
        "1.3.5 setup.bin 0",
        "1.3.5 setup.bin 1073741825",
        "1.3.5 setup.bin -5",
        "1.3.5 setup.bin 2e6",
        "1.3.5 setup.bin 99999999999999999999",
        "<html>Not Found</html>",
    };
    for (const char* page : bad)
        EXPECT_FALSE(ParseVersionPage(page, offer)) << page;
    // A page padded with 70000 spaces is refused as a whole, though its fields are valid.
    EXPECT_FALSE(ParseVersionPage("1.3.5 setup.bin 20" + std::string(70000, ' '), offer));
}

class UpdateCheckTest : public UpdateServerTest {
protected:
    void SetUp() override
    {
        UpdateServerTest::SetUp();
        // Downloads go to a folder inside the test's own files, so LeftBehind sees exactly what a
        // check leaves.
        base_ = files.path() + "/cache";
    }

    // The server offers `page`; the installer "setup.bin" is `installer`, signed by `signature`.
    void Offer(const std::string& page, const std::string& installer, const std::string& signature)
    {
        server_.Answer("/QRVX/qrvxv1.php", {200, {}, page});
        // The last two fields pace the body, here 4096 bytes at a time, 1 ms apart.
        server_.Answer("/QRVX/setup.bin", {200, {}, installer, 4096, 1});
        server_.Answer("/QRVX/setup.bin.sig", {200, {}, signature});
    }
    int Check(int interactive)
    {
        // Each call builds a fresh checker for current version 1.3.4 and returns 1 when the
        // installer was opened, 0 otherwise.
        UpdateChecker checker("1.3.4");
        checker.downloadBase = base_;
        // Only a positive override is applied, so 0 keeps the checker's own deadline.
        if (pageDeadlineMs_ > 0)
            checker.pageDeadlineMs = pageDeadlineMs_;
        checker.onProgressShown = onProgressShown_;
        return checker.CheckForUpdates(interactive);
    }
    // Every file and folder left under the download folder.
    std::vector<std::string> LeftBehind() const
    {
        std::vector<std::string> found;
        std::error_code ec;
        // exists with an error code returns false instead of throwing, so a missing folder gives
        // an empty list.
        if (std::filesystem::exists(base_, ec))
            for (const auto& entry : std::filesystem::recursive_directory_iterator(base_))
                found.push_back(entry.path().string());
        return found;
    }

    std::string base_;
    std::function<void(CProgress&)> onProgressShown_;
    int pageDeadlineMs_ = 0;
};


TEST_F(UpdateCheckTest, ANewerVersionIsOfferedWithItsSize)
{
    Offer("1.3.5 setup.bin 2000000", "", "");
    // No to the offer ends the check before any download.
    feedback.answers = {MsgAnswer::No};
    EXPECT_EQ(Check(0), 0);
    ASSERT_EQ(feedback.messages.size(), 1u);
    const auto& m = feedback.messages[0];
    EXPECT_EQ(m.caption, "Quarvex Update");
    EXPECT_EQ(m.text,
              "A newer version of Quarvex is available:\r\n\r\n  Current version:\t1.3.4\r\n  New Version:\t1.3.5 "
              "(1.9 MB)\r\n\r\nWould you like to update now?");
    EXPECT_EQ(m.buttons, MsgButtons::YesNoCancel);
    EXPECT_EQ(m.icon, MsgIcon::Question);
    // Only the version page was asked for, with the program's headers.
    const auto requests = server_.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/QRVX/qrvxv1.php");
    EXPECT_EQ(requests[0].headers.at("user-agent"), "lndv");
    EXPECT_TRUE(feedback.opened.empty());
}

TEST_F(UpdateCheckTest, NoNewerVersionAndFailuresAreToldOnlyWhenInteractive)
{
    struct Case {
        const char* what;
        ScriptedAnswer page;
        const char* text;  // the interactive message
        MsgIcon icon;
    };
    // 404 and 500 fail even with a valid body, so the status counts before the page; a path for a
    // name or an overlong page fails like any page that cannot be read.
    const Case cases[] = {
        {"same version", {200, {}, "1.3.4 setup.bin 100"}, "The latest version 1.3.4 of Quarvex is already installed",
         MsgIcon::Information},
        {"older version", {200, {}, "1.3.3 setup.bin 100"}, "The latest version 1.3.4 of Quarvex is already installed",
         MsgIcon::Information},
        {"404 with a page", {404, {}, "1.3.5 setup.bin 100"}, "Unable to check for new software releases",
         MsgIcon::Warning},
        {"500 with a page", {500, {}, "1.3.5 setup.bin 100"}, "Unable to check for new software releases",
         MsgIcon::Warning},
        {"two fields", {200, {}, "1.3.5 setup.bin"}, "Unable to check for new software releases", MsgIcon::Warning},
        {"a path for a name", {200, {}, "1.3.5 ../../.profile 100"}, "Unable to check for new software releases",
         MsgIcon::Warning},
        {"a page too long", {200, {}, "1.3.5 setup.bin 100" + std::string(70000, ' ')},
         "Unable to check for new software releases", MsgIcon::Warning},
    };
    for (const Case& c : cases) {
        server_.Answer("/QRVX/qrvxv1.php", c.page);
        // Each case runs interactive, then silent: only the interactive check reports, and both
        // return 0.
        for (int interactive : {1, 0}) {
            feedback.messages.clear();
            EXPECT_EQ(Check(interactive), 0) << c.what;
            if (interactive) {
                ASSERT_EQ(feedback.messages.size(), 1u) << c.what;
                EXPECT_EQ(feedback.messages[0].caption, "Quarvex Update");
                EXPECT_EQ(feedback.messages[0].text, c.text) << c.what;
                EXPECT_EQ(feedback.messages[0].icon, c.icon) << c.what;
            } else {
                EXPECT_TRUE(feedback.messages.empty()) << c.what;
            }
        }
    }
    EXPECT_TRUE(feedback.opened.empty());
}

TEST_F(UpdateCheckTest, ServersWithoutATrustedCertificateFail)
{
    // One certificate the test authority did not sign and one issued for another host; each fails
    // like any other failure and is reported only when interactive.
    for (const std::string* pem : {&pki_->untrustedPem, &pki_->otherHostPem}) {
        // A separate server per certificate, named in the setting; it closes at the end of each
        // pass.
        HttpsTestServer server(*pki_, *pem);
        server.Answer("/QRVX/qrvxv1.php", {200, {}, "1.3.5 setup.bin 100"});
        Write("Update Server", server.Url());
        feedback.messages.clear();
        EXPECT_EQ(Check(0), 0);
        EXPECT_TRUE(feedback.messages.empty());
        EXPECT_EQ(Check(1), 0);
        ASSERT_EQ(feedback.messages.size(), 1u);
        EXPECT_EQ(feedback.messages[0].text, "Unable to check for new software releases");
    }
}

TEST_F(UpdateCheckTest, APageOrSignatureTrickledOutFailsAtItsDeadline)
{
    // A byte every 300 ms never trips the bound without progress; the deadline ends the wait.
    pageDeadlineMs_ = 600;
    const std::string installer(20000, 'I');
    const std::string page = "1.3.5 setup.bin 20000";
    Offer(page, installer, signer_.Sign(installer));
    // The 21-byte page at one byte every 300 ms would take about 6.3 s, so finishing under 3 s
    // shows the 600 ms deadline ended the wait.
    server_.Answer("/QRVX/qrvxv1.php", {200, {}, page, 1, 300});
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Check(1), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    ASSERT_EQ(feedback.messages.size(), 1u);
    EXPECT_EQ(feedback.messages[0].text, "Unable to check for new software releases");

    Offer(page, installer, "");
    // Now the page and installer come promptly and the signature trickles: the silent check shows
    // the offer, takes Yes, then gives up at the deadline without a message, opens nothing and
    // removes its download.
    server_.Answer("/QRVX/setup.bin.sig", {200, {}, signer_.Sign(installer), 1, 300});
    feedback.messages.clear();
    feedback.answers = {MsgAnswer::Yes};
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(Check(0), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    EXPECT_EQ(feedback.messages.size(), 1u);  // the offer only
    EXPECT_TRUE(feedback.opened.empty());
    EXPECT_EQ(LeftBehind(), std::vector<std::string>());

    // The program's own deadline lets a page that arrives in time through.
    pageDeadlineMs_ = 0;
    // With no override the checker starts with kUpdatePageDeadlineMs.
    EXPECT_EQ(UpdateChecker("1.3.4").pageDeadlineMs, kUpdatePageDeadlineMs);
    Offer(page, installer, signer_.Sign(installer));
    feedback.messages.clear();
    feedback.answers = {MsgAnswer::No};
    EXPECT_EQ(Check(0), 0);
    EXPECT_EQ(feedback.messages.size(), 1u);  // the offer
}

TEST_F(UpdateCheckTest, ASignedInstallerIsOpenedOnceFromAPrivateFolder)
{
    const std::string installer(20000, 'I');
    Offer("1.3.5 setup.bin 20000", installer, signer_.Sign(installer));
    feedback.answers = {MsgAnswer::Yes};
    // Yes to the offer downloads, verifies and opens the installer, so the result is 1.
    EXPECT_EQ(Check(0), 1);
    ASSERT_EQ(feedback.opened.size(), 1u);
    const std::filesystem::path path = feedback.opened[0];
    EXPECT_EQ(path.filename(), "setup.bin");
    // The installer sits in its own subfolder of base_, and that subfolder is open to its owner
    // only (mode 0700).
    EXPECT_EQ(path.parent_path().parent_path(), std::filesystem::path(base_));
    struct stat st {};
    ASSERT_EQ(::stat(path.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    std::ifstream in(path, std::ios::binary);
    // The opened file holds the served bytes exactly.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), installer);
}

TEST_F(UpdateCheckTest, BadDownloadsLeaveNothingAndOpenNothing)
{
    const std::string installer(20000, 'I');
    // A second key that the settings do not name.
    testsupport::TestSigningKey stranger;
    struct Case {
        const char* what;
        std::string body;
        ScriptedAnswer signature;
        bool openSucceeds;
    };
    // Each case differs from a good download in one way: 19999 bytes where 20000 are offered,
    // 20001 bytes, no signature (404), a signature by the other key or of other bytes, a signature
    // cut to 63 bytes, or an installer whose open call fails.
    const Case cases[] = {
        {"short", installer.substr(0, 19999), {200, {}, signer_.Sign(installer.substr(0, 19999))}, true},
        {"long", installer + "X", {200, {}, signer_.Sign(installer + "X")}, true},
        {"unsigned", installer, {404, {}, ""}, true},
        {"signed by another key", installer, {200, {}, stranger.Sign(installer)}, true},
        {"signature of other bytes", installer, {200, {}, signer_.Sign(installer + "X")}, true},
        {"signature too short", installer, {200, {}, signer_.Sign(installer).substr(0, 63)}, true},
        {"installer that cannot be opened", installer, {200, {}, signer_.Sign(installer)}, false},
    };
    for (const Case& c : cases) {
        Offer("1.3.5 setup.bin 20000", c.body, "");
        server_.Answer("/QRVX/setup.bin.sig", c.signature);
        feedback.answers = {MsgAnswer::Yes};
        feedback.opened.clear();
        feedback.messages.clear();
        feedback.openSucceeds = c.openSucceeds;
        EXPECT_EQ(Check(1), 0) << c.what;
        // opened records each attempt, so only the failing-open case shows one; either way the
        // result is 0 and the download is removed.
        EXPECT_EQ(feedback.opened.size(), c.openSucceeds ? 0u : 1u) << c.what;
        EXPECT_EQ(feedback.messages.size(), 1u) << c.what;  // the offer only
        EXPECT_EQ(LeftBehind(), std::vector<std::string>()) << c.what;
    }
}

TEST_F(UpdateCheckTest, CancelAsksThenStopsOnYesAndGoesOnOnNo)
{
    const std::string installer(200000, 'C');
    Offer("1.3.5 setup.bin 200000", installer, signer_.Sign(installer));
    // 200000 bytes in 8192-byte pieces 20 ms apart take about half a second, leaving time to press
    // Cancel mid-download.
    server_.Answer("/QRVX/setup.bin", {200, {}, installer, 8192, 20});
    // Cancel is pressed as soon as the first bytes have arrived.
    int pressed = 0;
    int64_t barAtPress = 0;
    // Runs when the progress dialog shows: a 1 ms timer owned by the dialog polls the bar, clicks
    // Cancel once it moves and then stops; as the dialog owns it, the timer goes when the dialog
    // does.
    onProgressShown_ = [&](CProgress& progress) {
        auto* timer = new QTimer(&progress);
        QObject::connect(timer, &QTimer::timeout, &progress, [&, timer] {
            if (progress.Bar()->value() > 0) {
                timer->stop();
                barAtPress = progress.Bar()->value();
                ++pressed;
                progress.CancelButton()->click();
            }
        });
        timer->start(1);
    };

    // Yes to the offer, then Yes to stopping: the download ends, nothing is opened and nothing is
    // left.
    feedback.answers = {MsgAnswer::Yes, MsgAnswer::Yes};
    EXPECT_EQ(Check(0), 0);
    EXPECT_EQ(pressed, 1);
    EXPECT_LT(barAtPress, 200000);
    ASSERT_EQ(feedback.messages.size(), 2u);
    EXPECT_EQ(feedback.messages[1].caption, "Quarvex Update");
    EXPECT_EQ(feedback.messages[1].text, "Would you like to stop the update before it completes?");
    EXPECT_EQ(feedback.messages[1].buttons, MsgButtons::YesNoCancel);
    EXPECT_EQ(feedback.messages[1].icon, MsgIcon::Warning);
    EXPECT_TRUE(feedback.opened.empty());
    EXPECT_EQ(LeftBehind(), std::vector<std::string>());

    feedback.messages.clear();
    // No to stopping lets the download finish and the installer open; pressed reaches 2 because
    // the hook stays set for this second check.
    feedback.answers = {MsgAnswer::Yes, MsgAnswer::No};
    EXPECT_EQ(Check(0), 1);
    EXPECT_EQ(pressed, 2);
    EXPECT_EQ(feedback.messages.size(), 2u);
    EXPECT_EQ(feedback.opened.size(), 1u);
}

}  // namespace

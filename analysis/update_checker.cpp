/*
 * Checks the update server for a newer release and, if the user agrees, downloads and opens its
 * installer. ParseVersionPage accepts the fetched page only as exactly three words: a three-part
 * dotted version, a plain file name and a byte size. IsNewerVersion compares that version with the
 * running one. After a Yes, CheckForUpdates fetches a 64-byte signature, downloads the installer
 * into a PrivateDownload behind a progress window, verifies the file against the signature and
 * hands it to the desktop. Every failure, a thrown exception included, returns 0.
 */
#include "analysis/update_checker.h"

#include "analysis/app_globals.h"
#include "analysis/progress_dlg.h"
#include "engine/image/c_number.h"
#include "platform/feedback/feedback.h"
#include "platform/net/https_get.h"
#include "platform/net/private_download.h"
#include "platform/net/signature_check.h"
#include "platform/profile/profile.h"

#include <QCoreApplication>
#include <QStandardPaths>

#include <cctype>
#include <sstream>
#include <vector>

namespace {

constexpr const char* kCaption = "Quarvex Update";
// Caps both the page download and the text the parser will look at.
constexpr int64_t kMaxPageBytes = 64 * 1024;
constexpr int64_t kMaxInstallerBytes = int64_t(1) << 30;

bool AllDigits(const std::string& s, size_t maxDigits)
{
    // maxDigits keeps std::stoi and std::stoll from overflowing: 9 digits stay below 2^31 and 10
    // digits below 2^63.
    if (s.empty() || s.size() > maxDigits)
        return false;
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// The message pump between chunks: everything that waits, the user's input included (the progress
// window's Cancel button); the application does no idle processing.
void PumpPendingMessages() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

}  // namespace

bool ParseVersion(const std::string& text, int version[3])
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t dot = text.find('.', start);
        // An empty text or a doubled dot gives an empty part, which AllDigits rejects; e.g. "1..2"
        // splits into "1", "" and "2".
        parts.push_back(text.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos)
            break;
        start = dot + 1;
    }
    if (parts.size() != 3)
        return false;
    for (int i = 0; i < 3; ++i) {
        if (!AllDigits(parts[size_t(i)], 9))
            return false;
        version[i] = std::stoi(parts[size_t(i)]);
    }
    return true;
}

bool ParseVersionPage(const std::string& page, VersionOffer& offer)
{
    if (int64_t(page.size()) > kMaxPageBytes)
        return false;
    std::istringstream in(page);
    std::vector<std::string> fields;
    // Words are split on any whitespace, so line breaks or extra spaces between fields are
    // accepted; a fourth word rejects the page at once.
    for (std::string word; in >> word;) {
        if (fields.size() == 3)
            return false;
        fields.push_back(word);
    }
    if (fields.size() != 3 || !ParseVersion(fields[0], offer.version) || !IsPlainFileName(fields[1]) ||
        !AllDigits(fields[2], 10))
        return false;
    const int64_t size = std::stoll(fields[2]);
    // A zero size is refused, and so is any size above the 1 GiB cap.
    if (size < 1 || size > kMaxInstallerBytes)
        return false;
    offer.versionText = fields[0];
    offer.installer = fields[1];
    offer.size = size;
    return true;
}

bool IsNewerVersion(const int candidate[3], const int current[3])
{
    // Parts are compared from the first one; e.g. 2.0.0 against 1.9.9 is decided as newer at the
    // first part, and equal versions are not newer.
    for (int i = 0; i < 3; ++i)
        if (candidate[i] != current[i])
            return candidate[i] > current[i];
    return false;
}

std::string UpdateSizeText(int64_t size)
{
    // Sizes up to 1048576 bytes are shown in KB, so 1048576 gives "1024.0 KB" and 1048577 gives
    // "1.0 MB".
    if (size < 0x100001)
        return CFormat("%0.1lf KB", double(size) / 1024.0);
    return CFormat("%0.1lf MB", double(size) / 1048576.0);
}

std::string DefaultDownloadBase()
{
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    // Falls back to /tmp when no cache location is known.
    return (cache.isEmpty() ? QStringLiteral("/tmp") : cache).toStdString() + "/Lindvarn/" + kProgramName +
           "/updates";
}

UpdateChecker::UpdateChecker(std::string currentVersion, QWidget* parent)
    : downloadBase(DefaultDownloadBase()), currentVersion_(std::move(currentVersion)), parent_(parent)
{
}

std::string UpdateChecker::FetchPage(const std::string& url)
{
    HttpsGetOptions options;
    options.maxBytes = kMaxPageBytes;
    options.deadlineMs = pageDeadlineMs;
    const HttpsGetResult r = HttpsGet(url, options);
    // Any failed fetch gives an empty string, which CheckForUpdates treats as an unreadable page.
    return r.ok ? r.body : std::string();
}

bool UpdateChecker::DownloadInstaller(const std::string& url, int64_t size, PrivateDownload& file)
{
    CProgress progress(parent_);
    progress.percentText = QStringLiteral("0%");
    progress.UpdateData(false);
    progress.SetProgress(0, size);
    progress.show();
    progress.repaint();
    // When set, onProgressShown is called with the window after it has been shown.
    if (onProgressShown)
        onProgressShown(progress);

    HttpsGetOptions options;
    options.maxBytes = size;  // a longer body stops at once
    bool writeFailed = false;
    // Each chunk goes straight into the file, and returning false ends the transfer on Cancel or
    // on a failed write. The pump between chunks is what lets the Cancel click arrive.
    options.onChunk = [&](const char* data, size_t n) {
        if (progress.cancel)
            return false;
        if (!file.Write(data, n)) {
            writeFailed = true;
            return false;
        }
        progress.SetProgress(file.Size(), size);
        progress.repaint();
        PumpPendingMessages();
        return true;
    };
    const HttpsGetResult r = HttpsGet(url, options);
    progress.hide();
    // Success needs a completed transfer, no cancel and no write failure, exactly the announced
    // size and a finished file; a short body fails the size test.
    return r.ok && !writeFailed && !progress.cancel && file.Size() == size && file.Finish();
}

int UpdateChecker::CheckForUpdates(int interactive)
{
    try {
        Profile profile(kProgramName);
        const std::string server = profile.Get("Update Server", kDefaultUpdateServer);
        const std::string page = FetchPage(server + "/QRVX/qrvxv1.php");
        VersionOffer offer;
        int current[3];
        // A running version that does not parse is treated like an unreadable page.
        if (page.empty() || !ParseVersionPage(page, offer) || !ParseVersion(currentVersion_, current)) {
            if (interactive)
                ShowMessage(kCaption, "Unable to check for new software releases", MsgButtons::Ok, MsgIcon::Warning,
                            parent_);
            return 0;
        }
        if (!IsNewerVersion(offer.version, current)) {
            if (interactive)
                ShowMessage(kCaption, "The latest version " + currentVersion_ + " of Quarvex is already installed",
                            MsgButtons::Ok, MsgIcon::Information, parent_);
            return 0;
        }
        const std::string question = "A newer version of Quarvex is available:\r\n\r\n  Current version:\t" +
                                     currentVersion_ + "\r\n  New Version:\t" + offer.versionText + " (" +
                                     UpdateSizeText(offer.size) + ")" + "\r\n\r\nWould you like to update now?";
        // No and Cancel both end the check without downloading anything.
        if (ShowMessage(kCaption, question, MsgButtons::YesNoCancel, MsgIcon::Question, parent_) != MsgAnswer::Yes)
            return 0;

        // Nothing is started unless the publisher signed exactly these bytes.
        const std::string publicKey = DecodePublicKey(profile.Get("Update Public Key", kDefaultUpdatePublicKey));
        const std::string url = server + "/QRVX/" + offer.installer;
        HttpsGetOptions sigOptions;
        sigOptions.maxBytes = 64;
        sigOptions.deadlineMs = pageDeadlineMs;
        const HttpsGetResult signature = HttpsGet(url + ".sig", sigOptions);
        // Without a key or a signature of exactly 64 bytes, nothing is downloaded.
        if (publicKey.empty() || !signature.ok || signature.body.size() != 64)
            return 0;
        PrivateDownload file;
        if (!file.Create(downloadBase, "quarvex-update-", offer.installer))
            return 0;
        // The signature is verified against the written file through its descriptor, after the
        // whole download.
        if (!DownloadInstaller(url, offer.size, file) || !VerifyEd25519File(publicKey, signature.body, file.Fd()))
            return 0;
        // An installer that cannot be opened is removed like a failed download.
        if (!GetFeedback().OpenWithDesktop(file.Path()))
            return 0;
        // Keep is reached only after the installer has been opened; every earlier return leaves
        // the download unkept.
        file.Keep();
        return 1;
    } catch (...) {
        // Any exception counts as a failed check and is reported only when interactive.
        if (interactive)
            ShowMessage(kCaption, "Unable to check for new software releases", MsgButtons::Ok, MsgIcon::Warning,
                        parent_);
        return 0;
    }
}

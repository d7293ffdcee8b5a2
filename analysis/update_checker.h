// The update check: asks the update server for the newest version, offers it, downloads the
// installer with a progress window into a private folder, checks its signature and opens it.
//
// The server's base address is the setting "Update Server"; the version page is
// "<server>/QRVX/qrvxv1.php" and the installer "<server>/QRVX/<installer>", signed by
// "<server>/QRVX/<installer>.sig" (a detached Ed25519 signature of the publisher's key, the setting
// "Update Public Key" in base64). The version page is three fields separated by white space: the
// version ("a.b.c"), the installer's plain file name and its size in bytes (1 byte to 1 GiB).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

class CProgress;
class PrivateDownload;
class QWidget;

constexpr const char* kDefaultUpdateServer = "https://update.lindvarn.example";
constexpr int kUpdatePageDeadlineMs = 15000;
constexpr const char* kDefaultUpdatePublicKey = "WvrJoeWvwvDLn1p59w9NtnJvughU6tlHdb5zNNbnnEk=";

// The fields of a version page that passed every check.
struct VersionOffer {
    int version[3] = {0, 0, 0};
    std::string versionText;
    std::string installer;
    int64_t size = 0;
};

// "a.b.c" of three decimal numbers of at most 9 digits each; false for anything else.
bool ParseVersion(const std::string& text, int version[3]);
// Exactly three fields, each checked; false for anything else.
bool ParseVersionPage(const std::string& page, VersionOffer& offer);
// True when `candidate` is a later version than `current` (numbers compared in order).
bool IsNewerVersion(const int candidate[3], const int current[3]);
// The size for the question: "%0.1lf KB" up to 1048576 bytes, "%0.1lf MB" above.
std::string UpdateSizeText(int64_t size);

class UpdateChecker {
public:
    explicit UpdateChecker(std::string currentVersion, QWidget* parent = nullptr);

    // The dialogue with the user; 1 when a verified installer was opened (the caller then ends the
    // program), else 0. Not interactive: only the offer of a newer version is shown.
    int CheckForUpdates(int interactive);

    // Where the private download folders are made (the user's cache folder unless set).
    std::string downloadBase;
    // The whole time the version page, and the installer's signature, may take to arrive, however
    // steadily the server trickles them.
    int pageDeadlineMs = kUpdatePageDeadlineMs;
    // Called once the progress window is shown (tests press its Cancel button from here).
    std::function<void(CProgress&)> onProgressShown;

private:
    // The version page; empty on any failure.
    std::string FetchPage(const std::string& url);
    // The installer into `file`, with the progress window; true when exactly `size` bytes arrived.
    bool DownloadInstaller(const std::string& url, int64_t size, PrivateDownload& file);

    std::string currentVersion_;
    QWidget* parent_;
};

// The user's cache folder for downloaded installers.
std::string DefaultDownloadBase();

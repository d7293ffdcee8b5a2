/*
 * Builds a file dialog request from a proposed name and from a folder remembered under a settings
 * key for each title. It runs the dialog through the feedback layer and writes the first chosen
 * path back under that key for the next call. Reading the key also sets g_CurrentFolder, so each
 * prompt leaves it at its own title's remembered folder, even when the user cancels.
 */
#include "views/file_prompts.h"

#include "engine/image/user_messages.h"
#include "platform/feedback/feedback.h"
#include "platform/profile/profile.h"
#include "views/view_host.h"

#include <vector>

std::string g_CurrentFolder;

// Each entry is "label (patterns)", and entries are separated by ";;".
const char* const kImageOpenFilter =
    "All Images (*.s* *.fts *.fit *.fits *.tif *.tiff *.mr* *.raw *.dcr *.cr2);;"
    "FITS Images (*.fit, *.fits, *.fts) (*.fit *.fits *.fts);;"
    "SBIG Images (*.s*) (*.s* *.2*);;"
    "TIFF Images (*.tif, *.tiff) (*tif *tiff);;"
    "All Files (*.*) (*)";

namespace {

constexpr size_t kNameBuffer = 4096;     // the dialog's file-name buffer, terminator included
constexpr size_t kCurrentFolderMax = 259;

// The first `max` bytes of s, not splitting a UTF-8 character.
std::string CutTo(const std::string& s, size_t max)
{
    if (s.size() <= max)
        return s;
    size_t n = max;
    // Steps back over UTF-8 continuation bytes (10xxxxxx) to a lead byte. For a two-byte character
    // at positions 0 and 1 with max 1, n ends at 0 and the result is empty.
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80)
        --n;
    return s.substr(0, n);
}

// The name after the last folder separator; a proposed name may come in either separator's form.
std::string NamePart(const std::string& path)
{
    const size_t sep = path.find_last_of("/\\");
    return sep == std::string::npos ? path : path.substr(sep + 1);
}

// The remembered folder of a settings value (the last chosen file's full path): everything before
// its last separator. It becomes the current image folder.
std::string RememberedFolder(const std::string& valueName)
{
    Profile profile(kProgramName);
    std::string stored = profile.Get(valueName, "");
    // Only '/' is looked for, so a stored path without one gives an empty folder.
    const size_t sep = stored.rfind('/');
    stored = sep == std::string::npos ? std::string() : stored.substr(0, sep);
    g_CurrentFolder = CutTo(stored, kCurrentFolderMax);
    return g_CurrentFolder;
}

std::string RunDialog(QWidget* owner, FileDialogRequest& request, const std::string& valueName)
{
    const std::vector<std::string> chosen = GetFeedback().FileDialog(owner, request);
    // A cancelled dialog returns "" and leaves the stored value as it was. When several paths are
    // chosen, only the first is kept.
    if (chosen.empty() || chosen.front().empty())
        return std::string();
    Profile profile(kProgramName);
    profile.Write(valueName, chosen.front());
    profile.Sync();
    return chosen.front();
}

}  // namespace

std::string PromptOpenFile(QWidget* owner, const std::string& title, const std::string& filter,
                           const std::string& initialName)
{
    FileDialogRequest request;
    // The folder part of the proposal is dropped, and the name is cut to fit the dialog's buffer
    // along with its terminator.
    request.fileName = CutTo(NamePart(initialName), kNameBuffer - 1);
    const std::string valueName = "Open " + title + " Folder";
    request.folder = RememberedFolder(valueName);
    request.title = title;
    request.filter = filter;
    return RunDialog(owner, request, valueName);
}

std::string PromptSaveFile(QWidget* owner, const std::string& title, const std::string& filter,
                           const std::string& initialName, const std::string& defaultExtension)
{
    FileDialogRequest request;
    std::string name = NamePart(initialName);
    // A proposed "C:\img\m31.fit" becomes "m31".
    if (const size_t dot = name.rfind('.'); dot != std::string::npos)
        name.erase(dot);
    request.fileName = CutTo(name, kNameBuffer - 1);
    const std::string valueName = "Save " + title + " Folder";
    request.folder = RememberedFolder(valueName);
    request.title = title;
    request.filter = filter;
    request.save = true;
    request.defaultSuffix = defaultExtension;
    return RunDialog(owner, request, valueName);
}

void ShowCannotLoadImage(QWidget* owner, const std::string& path, const char* error)
{
    // No blank follows the colon, and the error text appears two lines below.
    std::string text = "Cannot load image:" + path;
    if (error)
        text += std::string("\r\n\r\nError: ") + error;
    ShowMessage(kProgramName, text, MsgButtons::Ok, MsgIcon::Warning, owner);
}

void ShowSaveFailure(QWidget* owner, const std::string& operation, const SaveFailure& failure)
{
    ShowMessage("Quarvex Error", CriticalErrorText(operation, failure.step, failure.reason), MsgButtons::Ok,
                MsgIcon::Error, owner);
}

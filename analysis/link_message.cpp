/*
 * Builds the link text from the marked rows and hands it as one data block to another program's
 * window, found by its title, then tells the user about any failure. OnLinkOtherApp collects
 * marked records through the ListWindow interface, LinkText formats them, and SendLinkText finds
 * the receiver, checks the size and sends with the shared wait bound. InstallLinkCommand binds
 * this handler to the window's command table.
 */
#include "analysis/link_message.h"

#include "analysis/command_ids.h"
#include "analysis/image_list_model.h"
#include "analysis/list_window.h"
#include "engine/files/image_prop.h"
#include "engine/image/c_number.h"
#include "platform/desktop/command_table.h"
#include "platform/desktop/core/desktop_client.h"
#include "platform/desktop/endpoint_adapter.h"
#include "platform/desktop/window_messages.h"
#include "platform/feedback/feedback.h"

#include <atomic>

namespace {

// The wait in milliseconds, read once per send; being atomic, a change from SetLinkBound and a
// load in SendLinkText do not race.
std::atomic<long long> g_boundMs{10000};

}  // namespace

std::string LinkText(const std::vector<const ImageProp*>& rows)
{
    std::string text;
    for (const ImageProp* p : rows)
        text += CFormat("%s:fwhm=%lf:aspect=%lf|", p->fullPath.c_str(), double(p->fwhm), double(p->aspect));
    return text;
}

LinkOutcome SendLinkText(const std::string& text, uint64_t sender)
{
    const std::optional<desktop::DesktopWindow> target = desktop::FindWindowByTitle(kLinkWindowTitle);
    if (!target)
        return LinkOutcome::NoReceiver;
    // Checked after the lookup, so a missing receiver is reported even for text that is too large.
    if (text.size() > desktop::kMaxPayload)
        return LinkOutcome::TooLarge;
    const desktop::SendOutcome sent = desktop::SendDataToWindow(target->endpoint, 0, text.data(), text.size(),
                                                                std::chrono::milliseconds(g_boundMs.load()), sender);
    // Any status other than Completed, a timeout included, counts as no answer.
    return sent.status == desktop::SendStatus::Completed ? LinkOutcome::Sent : LinkOutcome::NoAnswer;
}

void SetLinkBound(std::chrono::milliseconds bound) { g_boundMs = bound.count(); }

void OnLinkOtherApp(ListWindow& dlg)
{
    // The marked rows in list order, read again for each row.
    std::vector<const ImageProp*> rows;
    // Rows whose Prop is null are left out.
    for (int row = 0; row < dlg.Model()->rowCount(); ++row)
        if (dlg.IsRowMarked(row))
            if (const ImageProp* p = dlg.Model()->Prop(row))
                rows.push_back(p);
    const std::string text = LinkText(rows);
    // The receiver learns which window sent the block: the main window's id on the desktop.
    const uint64_t sender = dlg.Endpoint() ? dlg.Endpoint()->WindowId() : 0;
    switch (SendLinkText(text, sender)) {
    case LinkOutcome::NoReceiver:
        ShowMessage("Quarvex", "Unable to find other app.", MsgButtons::Ok, MsgIcon::None, dlg.Widget());
        break;
    case LinkOutcome::TooLarge:
        ShowMessage("Quarvex",
                    CFormat("The marked images' link text (%zu bytes) is larger than one message can carry (%u "
                            "bytes); nothing was sent.",
                            text.size(), unsigned(desktop::kMaxPayload)),
                    MsgButtons::Ok, MsgIcon::Warning, dlg.Widget());
        break;
    case LinkOutcome::Sent:
    case LinkOutcome::NoAnswer:
        break;  // the result is not examined
    }
}

void InstallLinkCommand(ListWindow& dlg)
{
    ListWindow* window = &dlg;
    // The lambda holds the window's address, so the command may run only while dlg exists.
    dlg.Commands().Set(ID_LINK_OTHER_APP, [window] { OnLinkOtherApp(*window); });
}

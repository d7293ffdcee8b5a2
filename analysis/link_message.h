// The link message: the path, FWHM and aspect of the marked rows, handed as one data block to
// another program's window titled "QRVXS:Link" (command 32913, reached only as a command message
// sent to the main window by its id).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

class ListWindow;
struct ImageProp;

inline constexpr char kLinkWindowTitle[] = "QRVXS:Link";

// "%s:fwhm=%lf:aspect=%lf|" per record, in the given order, numbers in the C locale. A path holding
// ':' or '|' goes unchanged: that is the receiver's format.
std::string LinkText(const std::vector<const ImageProp*>& rows);

enum class LinkOutcome {
    Sent,        // the receiver handled the block
    NoReceiver,  // no window titled kLinkWindowTitle
    TooLarge,    // the text does not fit one data block: nothing was sent
    NoAnswer,    // the receiver did not answer within the bound (or went away)
};

// Sends `text` (dwData 0, wParam the sending window's desktop id, 0 when none) to the newest window
// titled kLinkWindowTitle and waits at most the link bound for it to be handled. A late answer
// changes nothing.
LinkOutcome SendLinkText(const std::string& text, uint64_t sender = 0);

// The longest wait for the receiver (10 s; tests shorten it).
void SetLinkBound(std::chrono::milliseconds bound);

// The main window's handler of command 32913.
void OnLinkOtherApp(ListWindow& dlg);
// Registers command 32913 with the main window (enabled always: no marked row sends an empty block).
void InstallLinkCommand(ListWindow& dlg);

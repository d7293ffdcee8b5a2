// What the list's commands (report, copy, move) need of the window that shows the list, so that
// they depend on this and not on the main window's class.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class ImageListModel;
class QWidget;

// What a measuring run does with the list's selection: it follows the run (the row taken up is
// selected and the one above it deselected, so the selection walks down the list), or the run
// leaves the selection as it found it.
enum class RunSelection { Follow, Keep };

class ListWindow {
public:
    virtual ~ListWindow() = default;

    // The window itself, as the owner of the commands' dialogs and messages.
    virtual QWidget* Widget() = 0;
    virtual ImageListModel* Model() const = 0;
    // Rows that the commands on marked images take, in list order.
    virtual std::vector<int> MarkedRows() const = 0;
    // The shown column ids in display order, and a row's text for one of them.
    virtual const std::vector<int32_t>& ShownColumns() const = 0;
    virtual std::string GetItemString(int row, int columnId) const = 0;
    virtual void RedrawColumns(bool rebuild, bool allRows) = 0;
    // The measuring run (selectedOnly, interactive).
    virtual void OnMeasureAll(int selectedOnly, int interactive, RunSelection selection = RunSelection::Follow) = 0;
    // The self-closing message window.
    virtual void ShowTimedMessage(const std::string& caption, const std::string& text, int milliseconds) = 0;
    virtual void SetCommandHandler(int id, std::function<void()> handler) = 0;
};

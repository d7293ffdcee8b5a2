// A window's commands as one table: command id -> handler, enabling rule and check mark. Menu items,
// buttons, accelerators and command messages (WM_COMMAND with the id in wParam) all run a command
// through Run(), so one rule decides whether it may run now, whichever way it was asked for.
//
//     CommandTable commands(this);                       // a child of the window
//     commands.Set(ID_OPEN, [this] { OnClickedOpen(); });
//     commands.Set(ID_REMOVE, [this] { OnClickedRemove(); }, [this] { return CountMarkedItems() > 0; });
//     commands.SetCheck(ID_USE_CHECKBOXES, [this] { return useCheckboxes != 0; });
//     commands.Bind(menu->addAction("&Remove"), ID_REMOVE);    // triggered -> Run(ID_REMOVE)
//     commands.Bind(removeButton, IDC_REMOVE);                  // clicked -> Run(IDC_REMOVE)
//     commands.BindMessages(*messageMap);                       // WM_COMMAND -> Run(wParam)
//     connect(menu, &QMenu::aboutToShow, [&] { commands.UpdateMenu(menu); });
//
// A command without a handler is disabled everywhere. A runner (SetRunner) wraps every handler: a
// program's guard against starting a command inside a running one goes there.
#pragma once

#include "platform/desktop/messages.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <map>

class QAbstractButton;
class QAction;
class QMenu;
class WindowMessageMap;

class CommandTable : public QObject {
public:
    using Handler = std::function<void()>;
    using Rule = std::function<bool()>;
    // Runs a command's handler; returns false when it refused to run it.
    using Runner = std::function<bool(const Handler&)>;

    explicit CommandTable(QObject* parent = nullptr);

    // The handler of `id`, replacing any earlier one; `enabled` is its enabling rule (empty: enabled
    // whenever it has a handler). Bound menu items of the id are enabled at once.
    void Set(int id, Handler handler, Rule enabled = {});
    // The enabling rule alone, for a command whose handler is set elsewhere (or later).
    void SetRule(int id, Rule enabled);
    // The check mark that UpdateMenu gives the id's menu items.
    void SetCheck(int id, Rule checked);
    // Takes the handler away: the id is disabled.
    void Remove(int id);

    bool Has(int id) const;
    // Has a handler and its rule allows it now.
    bool Enabled(int id) const;
    // The check rule's answer; false without one.
    bool Checked(int id) const;
    bool HasCheck(int id) const;

    // Runs the command when it is enabled, through the runner. True when the handler ran.
    bool Run(int id) const;
    // Runs the handler now, without asking the rule or going through the runner (a window's own
    // call of a command it knows applies, also from inside a running command).
    bool RunUnchecked(int id) const;
    void SetRunner(Runner runner);

    // Controls. A bound item carries the id; when it is triggered or clicked the command runs.
    // The table keeps weak references: a control deleted by its owner is simply forgotten.
    QAction* Bind(QAction* action, int id);
    QAbstractButton* Bind(QAbstractButton* button, int id);
    QAction* Action(int id) const;
    QAbstractButton* Button(int id) const;
    // Command messages: `message` (WM_COMMAND unless given) with the id in wParam runs the command;
    // the answer is kCommandTaken when it ran, kCommandNotRun when Run() refused it.
    void BindMessages(WindowMessageMap& map, unsigned message = WM_COMMAND);

    // A menu about to open: each item with an id is enabled by Enabled() and checked by its check
    // rule, when it has one. Sub-menus are left to their own aboutToShow.
    void UpdateMenu(QMenu* menu) const;
    // Items enabled by Has() alone, so that an accelerator is offered and Run() decides when it is
    // pressed (what a menu shows disabled was only true while it was open).
    void ResetMenu(QMenu* menu) const;
    // Every bound action enabled by Has().
    void ResetActions() const;
    // Every bound button enabled by Enabled().
    void UpdateButtons() const;
    // One button: enabled when `enable` and the command is there.
    void EnableButton(int id, bool enable) const;

private:
    struct Entry {
        Handler handler;
        Rule enabled;
        Rule checked;
    };

    const Entry* Find(int id) const;
    void SyncActions(int id) const;

    std::map<int, Entry> entries_;
    std::multimap<int, QPointer<QAction>> actions_;
    std::multimap<int, QPointer<QAbstractButton>> buttons_;
    Runner runner_;
};

/*
 * Keeps a map from command id to an entry of handler, enabling rule and check rule, plus weak
 * multimaps of the actions and buttons bound to each id. Every way of asking for a command (action
 * trigger, button click, command message) ends in Run(), which checks Enabled() and then calls a
 * copy of the handler, through the runner when one is set. Set() and Remove() refresh only the
 * bound actions, from Has(). Buttons and menus change only when UpdateButtons, EnableButton,
 * UpdateMenu or the Reset calls are made.
 */
#include "platform/desktop/command_table.h"

#include "platform/desktop/window_messages.h"

#include <QAbstractButton>
#include <QAction>
#include <QMenu>

namespace {

// The command id an action carries, or -1.
int ActionId(const QAction* action)
{
    // Separators and sub-menu entries are never commands, even when they carry data.
    if (!action || action->isSeparator() || action->menu())
        return -1;
    bool ok = false;
    // Data that is not an integer gives -1, as does a negative id, so UpdateMenu and ResetMenu
    // skip such items.
    const int id = action->data().toInt(&ok);
    return ok ? id : -1;
}

}  // namespace

CommandTable::CommandTable(QObject* parent) : QObject(parent) {}

const CommandTable::Entry* CommandTable::Find(int id) const
{
    auto it = entries_.find(id);
    return it == entries_.end() ? nullptr : &it->second;
}

void CommandTable::Set(int id, Handler handler, Rule enabled)
{
    // operator[] creates the entry when absent, so a rule given earlier by SetRule survives; an
    // empty `enabled` keeps the existing rule rather than clearing it.
    Entry& e = entries_[id];
    e.handler = std::move(handler);
    if (enabled)
        e.enabled = std::move(enabled);
    SyncActions(id);
}

void CommandTable::SetRule(int id, Rule enabled)
{
    // May create an entry without a handler: Has() stays false until Set(), and bound actions are
    // not refreshed here.
    entries_[id].enabled = std::move(enabled);
}

void CommandTable::SetCheck(int id, Rule checked)
{
    entries_[id].checked = std::move(checked);
}

void CommandTable::Remove(int id)
{
    // Only the handler goes; the enabling and check rules stay, so a later Set() without a rule
    // brings the old rule back.
    if (auto it = entries_.find(id); it != entries_.end())
        it->second.handler = nullptr;
    SyncActions(id);
}

bool CommandTable::Has(int id) const
{
    const Entry* e = Find(id);
    return e && e->handler;
}

bool CommandTable::Enabled(int id) const
{
    const Entry* e = Find(id);
    return e && e->handler && (!e->enabled || e->enabled());
}

bool CommandTable::Checked(int id) const
{
    const Entry* e = Find(id);
    return e && e->checked && e->checked();
}

bool CommandTable::HasCheck(int id) const
{
    const Entry* e = Find(id);
    return e && e->checked;
}

bool CommandTable::Run(int id) const
{
    if (!Enabled(id))
        return false;
    // The handler may replace or remove its own entry: run a copy.
    const Handler handler = Find(id)->handler;
    // The runner decides the result and may return false without calling the handler.
    if (runner_)
        return runner_(handler);
    handler();
    return true;
}

bool CommandTable::RunUnchecked(int id) const
{
    const Entry* e = Find(id);
    if (!e || !e->handler)
        return false;
    const Handler handler = e->handler;
    handler();
    return true;
}

void CommandTable::SetRunner(Runner runner)
{
    runner_ = std::move(runner);
}

QAction* CommandTable::Bind(QAction* action, int id)
{
    if (!action)
        return nullptr;
    action->setData(id);
    actions_.emplace(id, QPointer<QAction>(action));
    // The table is the context object, so the connection ends when either the action or the table
    // is destroyed.
    connect(action, &QAction::triggered, this, [this, id] { Run(id); });
    // Only Has() here; the enabling rule reaches the item when UpdateMenu runs.
    action->setEnabled(Has(id));
    return action;
}

QAbstractButton* CommandTable::Bind(QAbstractButton* button, int id)
{
    if (!button)
        return nullptr;
    buttons_.emplace(id, QPointer<QAbstractButton>(button));
    // Buttons are not enabled at bind time; UpdateButtons or EnableButton set them.
    connect(button, &QAbstractButton::clicked, this, [this, id] { Run(id); });
    return button;
}

QAction* CommandTable::Action(int id) const
{
    auto [begin, end] = actions_.equal_range(id);
    QAction* found = nullptr;
    // Equal keys keep insertion order, so this returns the most recently bound live action, while
    // Button() returns the earliest live one.
    for (auto it = begin; it != end; ++it)
        if (it->second)
            found = it->second;  // the latest binding
    return found;
}

QAbstractButton* CommandTable::Button(int id) const
{
    auto [begin, end] = buttons_.equal_range(id);
    for (auto it = begin; it != end; ++it)
        if (it->second)
            return it->second;
    return nullptr;
}

void CommandTable::BindMessages(WindowMessageMap& map, unsigned message)
{
    map.On(message, [this](WParam wParam, LParam) -> LResult {
        // Only the low 16 bits are the id: wParam 0x10065 runs command 0x65 (101).
        return Run(int(wParam & 0xFFFF)) ? kCommandTaken : kCommandNotRun;
    });
}

void CommandTable::SyncActions(int id) const
{
    auto [begin, end] = actions_.equal_range(id);
    for (auto it = begin; it != end; ++it)
        if (it->second)
            it->second->setEnabled(Has(id));
}

void CommandTable::UpdateMenu(QMenu* menu) const
{
    if (!menu)
        return;
    for (QAction* a : menu->actions()) {
        const int id = ActionId(a);
        if (id < 0)
            continue;
        // The check state is written only for ids with a check rule, so other checkable items keep
        // their own state.
        if (HasCheck(id))
            a->setChecked(Checked(id));
        a->setEnabled(Enabled(id));
    }
}

void CommandTable::ResetMenu(QMenu* menu) const
{
    if (!menu)
        return;
    for (QAction* a : menu->actions()) {
        const int id = ActionId(a);
        if (id >= 0)
            a->setEnabled(Has(id));
    }
}

void CommandTable::ResetActions() const
{
    for (const auto& [id, action] : actions_)
        if (action)
            action->setEnabled(Has(id));
}

void CommandTable::UpdateButtons() const
{
    for (const auto& [id, button] : buttons_)
        if (button)
            button->setEnabled(Enabled(id));
}

void CommandTable::EnableButton(int id, bool enable) const
{
    auto [begin, end] = buttons_.equal_range(id);
    for (auto it = begin; it != end; ++it)
        if (it->second)
            it->second->setEnabled(enable && Has(id));
}

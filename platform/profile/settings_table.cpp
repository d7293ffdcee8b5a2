/*
 * Holds a table of rows, each tying a name in section "Settings" of a Profile to a caller's field.
 * A parse function turns text into the field and a print function turns the field into text. The
 * Add overloads choose these functions from the field's type. Read walks the rows in table order,
 * and Write walks WriteSequence, which puts the names given to SetWriteOrder first. Find matches a
 * row's read name or write name without regard to case, and ReadOne and WriteOne use it to handle
 * a single row.
 */
#include "platform/profile/settings_table.h"

#include "engine/image/c_number.h"
#include "platform/profile/profile.h"

#include <algorithm>
#include <cctype>

namespace {

bool SameName(const std::string& a, const std::string& b)
{
    // The cast to unsigned char keeps tolower defined for bytes above 127; letters are folded one
    // byte at a time.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

SettingsTable::Row& SettingsTable::Row::WriteAs(std::string name)
{
    writeName_ = std::move(name);
    return *this;
}

SettingsTable::Row& SettingsTable::Row::ReadOnly()
{
    writes_ = false;
    return *this;
}

SettingsTable::Row& SettingsTable::Row::WriteOnly()
{
    reads_ = false;
    return *this;
}

SettingsTable::Row& SettingsTable::Row::AfterRead(std::function<void()> action)
{
    afterRead_ = std::move(action);
    return *this;
}

SettingsTable::Row& SettingsTable::NewRow(const std::string& name, const std::string& def, Format format)
{
    // Rows live on the heap, so the returned reference stays valid when rows_ grows and chained
    // setters keep working after later Add calls.
    auto row = std::make_unique<Row>();
    row->name_ = name;
    row->default_ = def;
    row->format_ = format;
    rows_.push_back(std::move(row));
    return *rows_.back();
}

SettingsTable::Row& SettingsTable::Add(const std::string& name, const std::string& def, int32_t& field, Format format)
{
    // Any format other than Flag is stored as Int, so this field is always parsed with atoi.
    Row& row = NewRow(name, def, format == Format::Flag ? Format::Flag : Format::Int);
    row.parse_ = [&field](const std::string& text) { field = CAtoi(text); };
    if (row.format_ == Format::Flag)
        row.print_ = [&field] { return std::string(field ? "1" : "0"); };
    else
        row.print_ = [&field] { return CFormat("%d", field); };
    return row;
}

SettingsTable::Row& SettingsTable::Add(const std::string& name, const std::string& def, double& field)
{
    Row& row = NewRow(name, def, Format::Double);
    row.parse_ = [&field](const std::string& text) { field = CAtof(text); };
    row.print_ = [&field] { return CFormat("%lf", field); };
    return row;
}

SettingsTable::Row& SettingsTable::Add(const std::string& name, const std::string& def, float& field)
{
    Row& row = NewRow(name, def, Format::Double);
    row.parse_ = [&field](const std::string& text) { field = float(CAtof(text)); };
    row.print_ = [&field] { return CFormat("%lf", double(field)); };
    return row;
}

SettingsTable::Row& SettingsTable::Add(const std::string& name, const std::string& def, std::string& field)
{
    Row& row = NewRow(name, def, Format::Text);
    row.parse_ = [&field](const std::string& text) { field = text; };
    row.print_ = [&field] { return field; };
    return row;
}

SettingsTable::Row& SettingsTable::AddCustom(const std::string& name, const std::string& def,
                                             std::function<void(const std::string&)> read,
                                             std::function<std::string()> write)
{
    Row& row = NewRow(name, def, Format::Custom);
    row.parse_ = std::move(read);
    row.print_ = std::move(write);
    // A missing function turns off that direction, so Read or Write skips the row; ReadOne and
    // WriteOne test the functions themselves.
    if (!row.parse_)
        row.reads_ = false;
    if (!row.print_)
        row.writes_ = false;
    return row;
}

void SettingsTable::SetWriteOrder(const std::vector<std::string>& names)
{
    writeOrder_ = names;
}

std::vector<const SettingsTable::Row*> SettingsTable::WriteSequence() const
{
    std::vector<const Row*> order;
    // Named rows come first, each only once, even when both its read and write names are listed;
    // unknown names are skipped. For rows A, B, C and order {"c", "a", "x"} the result is C, A, B.
    for (const std::string& name : writeOrder_)
        if (const Row* row = Find(name); row && std::find(order.begin(), order.end(), row) == order.end())
            order.push_back(row);
    for (const auto& row : rows_)
        if (std::find(order.begin(), order.end(), row.get()) == order.end())
            order.push_back(row.get());
    return order;
}

void SettingsTable::ReadRow(const Profile& profile, const Row& row) const
{
    if (!row.reads_ || !row.parse_)
        return;
    // Profile::Get returns the default text when the name is absent, so the field is always set
    // before AfterRead can clamp it.
    row.parse_(profile.Get(row.name_, row.default_));
    if (row.afterRead_)
        row.afterRead_();
}

void SettingsTable::WriteRow(Profile& profile, const Row& row) const
{
    if (!row.writes_ || !row.print_)
        return;
    // The value is written under WriteName, while reading always uses name_.
    profile.Write(row.WriteName(), row.print_());
}

void SettingsTable::Read(const Profile& profile) const
{
    for (const auto& row : rows_)
        ReadRow(profile, *row);
}

void SettingsTable::Write(Profile& profile) const
{
    for (const Row* row : WriteSequence())
        WriteRow(profile, *row);
}

bool SettingsTable::ReadOne(const Profile& profile, const std::string& name) const
{
    const Row* row = Find(name);
    if (!row)
        return false;
    // reads_ is not consulted, so a row marked WriteOnly can still be read here.
    if (row->parse_) {
        row->parse_(profile.Get(row->name_, row->default_));
        if (row->afterRead_)
            row->afterRead_();
    }
    return true;
}

bool SettingsTable::WriteOne(Profile& profile, const std::string& name) const
{
    const Row* row = Find(name);
    if (!row)
        return false;
    if (row->print_)
        profile.Write(row->WriteName(), row->print_());
    return true;
}

const SettingsTable::Row* SettingsTable::Find(const std::string& name) const
{
    // The first row that matches by its read name or its write name wins.
    for (const auto& row : rows_)
        if (SameName(row->name_, name) || (!row->writeName_.empty() && SameName(row->writeName_, name)))
            return row.get();
    return nullptr;
}

std::string SettingsTable::Text(const std::string& name) const
{
    const Row* row = Find(name);
    // Empty both when no row matches and when the row has no print function.
    return row && row->print_ ? row->print_() : std::string();
}

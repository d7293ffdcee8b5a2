// A window's settings as one table: each row names a value of section "Settings", its default text,
// the field it fills and the format it is written with. Read() fills every field from the profile
// in the table's order, Write() writes the written rows back in the write order; one loop each, so
// a setting is added in one place.
//
//     SettingsTable table;
//     table.Add("Sort By", "1", sortColumn);                       // atoi, "%d"
//     table.Add("SN Threshold", "0.1", snThreshold);               // atof, "%lf"
//     table.Add("Dark Frame", "", darkFramePath);                  // text
//     table.Add("Images to Average", "1", imagesToAverage)
//         .WriteAs("Images To Average")
//         .AfterRead([this] { imagesToAverage = std::clamp(imagesToAverage, 1, 5); });
//     table.Add("Use Checkboxes", "0", useCheckboxes).ReadOnly();  // written elsewhere, at once
//     table.Read(profile);
//     ...
//     table.Write(profile);
//
// The fields are referenced, not copied: the table lives no longer than the object whose members it
// names. Numbers are parsed as atoi/atof parse them and written in the C locale (see Profile).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class Profile;

class SettingsTable {
public:
    // How a field is read and written.
    enum class Format {
        Int,     // atoi; "%d"
        Flag,    // atoi; "1" when not 0, else "0"
        Double,  // atof; "%lf"
        Text,    // the text as stored
        Custom,  // the row's own read and write functions
    };

    class Row {
    public:
        // The name the value is written under, when it differs from the name read (names compare
        // without regard to case, so this only changes the stored spelling).
        Row& WriteAs(std::string name);
        // Read only: Write() leaves the value alone (it is written elsewhere, or never).
        Row& ReadOnly();
        // Written only: Read() leaves the field alone.
        Row& WriteOnly();
        // Runs after the field has been read, in table order (range limits, side effects).
        Row& AfterRead(std::function<void()> action);

        const std::string& Name() const { return name_; }
        const std::string& WriteName() const { return writeName_.empty() ? name_ : writeName_; }
        const std::string& Default() const { return default_; }
        Format GetFormat() const { return format_; }
        bool Reads() const { return reads_; }
        bool Writes() const { return writes_; }

    private:
        friend class SettingsTable;
        std::string name_;
        std::string writeName_;
        std::string default_;
        Format format_ = Format::Text;
        bool reads_ = true;
        bool writes_ = true;
        std::function<void(const std::string&)> parse_;  // text -> field
        std::function<std::string()> print_;       // field -> text
        std::function<void()> afterRead_;
    };

    SettingsTable() = default;
    SettingsTable(const SettingsTable&) = delete;
    SettingsTable& operator=(const SettingsTable&) = delete;

    // One row each; the format follows from the field unless given.
    Row& Add(const std::string& name, const std::string& def, int32_t& field, Format format = Format::Int);
    Row& Add(const std::string& name, const std::string& def, double& field);
    Row& Add(const std::string& name, const std::string& def, float& field);   // atof; "%lf" of the value
    Row& Add(const std::string& name, const std::string& def, std::string& field);
    // A value with its own parsing and formatting (a rectangle, a list, a call into the program).
    // `write` may be empty: the row is then read only.
    Row& AddCustom(const std::string& name, const std::string& def, std::function<void(const std::string&)> read,
                   std::function<std::string()> write);

    // The order of Write(), by name (compared without regard to case); rows not named are written
    // after those in table order. Without it, Write() follows the table's order.
    void SetWriteOrder(const std::vector<std::string>& names);

    // Every readable row, in table order: the stored text (or the default) parsed into the field,
    // then the row's AfterRead action.
    void Read(const Profile& profile) const;
    // Every written row, in the write order. The profile is not synchronised here.
    void Write(Profile& profile) const;
    // One row by name (without regard to case), whether or not the row takes part in Read() or
    // Write() (a value written at once when it changes); false when the table has no such row.
    bool ReadOne(const Profile& profile, const std::string& name) const;
    bool WriteOne(Profile& profile, const std::string& name) const;

    // The text a row would write now, and the row itself; null when there is none.
    const Row* Find(const std::string& name) const;
    std::string Text(const std::string& name) const;
    const std::vector<std::unique_ptr<Row>>& Rows() const { return rows_; }

private:
    Row& NewRow(const std::string& name, const std::string& def, Format format);
    void ReadRow(const Profile& profile, const Row& row) const;
    void WriteRow(Profile& profile, const Row& row) const;

    std::vector<std::unique_ptr<Row>> rows_;
    std::vector<const Row*> WriteSequence() const;
    std::vector<std::string> writeOrder_;
};

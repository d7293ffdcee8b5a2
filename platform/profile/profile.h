// A program's settings: INI through QSettings under organisation "Lindvarn" and the program's name,
// in the user's configuration folder. Every value is a string; value names compare without regard
// to case (a write replaces any other casing of the name); numbers are written with "%d" and "%lf"
// and read as atoi/atof read them in the C locale, whatever the user's locale. A value that is
// absent gives the caller's default.
#pragma once

#include <memory>
#include <string>
#include <vector>

class QSettings;

class Profile {
public:
    static constexpr const char* kOrganisation = "Lindvarn";
    static constexpr const char* kSettings = "Settings";
    static constexpr const char* kRecentFiles = "Recent File List";

    // Settings of `program` ("Quarvex", "Tolmix").
    explicit Profile(const std::string& program);
    ~Profile();
    Profile(const Profile&) = delete;
    Profile& operator=(const Profile&) = delete;

    std::string GetString(const std::string& section, const std::string& name, const std::string& def) const;
    int GetInt(const std::string& section, const std::string& name, int def) const;
    double GetDouble(const std::string& section, const std::string& name, double def) const;
    bool Has(const std::string& section, const std::string& name) const;

    void WriteString(const std::string& section, const std::string& name, const std::string& value);
    void WriteInt(const std::string& section, const std::string& name, int value);        // "%d"
    void WriteDouble(const std::string& section, const std::string& name, double value);  // "%lf"
    void Remove(const std::string& section, const std::string& name);

    // Shorthands for section "Settings".
    std::string Get(const std::string& name, const std::string& def) const { return GetString(kSettings, name, def); }
    int GetInt(const std::string& name, int def) const { return GetInt(kSettings, name, def); }
    double GetDouble(const std::string& name, double def) const { return GetDouble(kSettings, name, def); }
    void Write(const std::string& name, const std::string& value) { WriteString(kSettings, name, value); }
    void WriteInt(const std::string& name, int value) { WriteInt(kSettings, name, value); }
    void WriteDouble(const std::string& name, double value) { WriteDouble(kSettings, name, value); }

    // The recent-file list ("File1" ... in its own section), newest first, at most `max` entries.
    std::vector<std::string> RecentFiles(int max = 8) const;
    void WriteRecentFiles(const std::vector<std::string>& files);

    void Sync();

    // Points every Profile at another configuration folder (tests use a temporary one).
    static void SetConfigFolder(const std::string& folder);

private:
    std::unique_ptr<QSettings> settings_;
};

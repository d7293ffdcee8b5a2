#include "platform/profile/profile.h"

#include "engine/image/c_number.h"

#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace {

// QSettings treats '/' (and, in files, '\') as a group separator. Names are handed to it with those
// characters, and the escape character itself, written as %XX so that any name is one key.
QString EncodeName(const std::string& name)
{
    const QString in = QString::fromStdString(name);
    QString out;
    out.reserve(in.size());
    for (QChar c : in) {
        if (c == u'%')
            out += QStringLiteral("%25");
        else if (c == u'/')
            out += QStringLiteral("%2F");
        else if (c == u'\\')
            out += QStringLiteral("%5C");
        else
            out += c;
    }
    return out;
}

QString DecodeName(const QString& key)
{
    QString out;
    out.reserve(key.size());
    for (qsizetype i = 0; i < key.size(); ++i) {
        if (key[i] == u'%' && i + 2 < key.size()) {
            const QString hex = key.mid(i + 1, 2).toUpper();
            if (hex == QLatin1String("25") || hex == QLatin1String("2F") || hex == QLatin1String("5C")) {
                out += QChar(char16_t(hex.toUShort(nullptr, 16)));
                i += 2;
                continue;
            }
        }
        out += key[i];
    }
    return out;
}

bool SameName(const QString& storedKey, const QString& name)
{
    return DecodeName(storedKey).compare(name, Qt::CaseInsensitive) == 0;
}

// The stored groups whose name is `section` in any casing.
QStringList MatchingGroups(const QSettings& s, const std::string& section)
{
    const QString wanted = QString::fromStdString(section);
    QStringList groups;
    for (const QString& g : s.childGroups()) {
        if (SameName(g, wanted))
            groups << g;
    }
    return groups;
}

// Full paths ("group/key") of every stored casing of `name` in `section`. The exact casing, when
// present, comes first.
QStringList MatchingPaths(QSettings& s, const std::string& section, const std::string& name)
{
    const QString wanted = QString::fromStdString(name);
    const QString exact = EncodeName(section) + u'/' + EncodeName(name);
    QStringList paths;
    for (const QString& g : MatchingGroups(s, section)) {
        s.beginGroup(g);
        const QStringList keys = s.childKeys();
        s.endGroup();
        for (const QString& k : keys) {
            if (!SameName(k, wanted))
                continue;
            const QString path = g + u'/' + k;
            if (path == exact)
                paths.prepend(path);
            else
                paths << path;
        }
    }
    return paths;
}

std::string ToStdString(const QVariant& v)
{
    // A value written by hand without quotes, such as 1,2, comes back from an INI file as a list.
    if (v.metaType().id() == QMetaType::QStringList)
        return v.toStringList().join(u',').toStdString();
    return v.toString().toStdString();
}

}  // namespace

Profile::Profile(const std::string& program)
    : settings_(std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                            QString::fromLatin1(kOrganisation), QString::fromStdString(program)))
{
    // Only the user's own values count: no system-wide or organisation-wide files behind them.
    settings_->setFallbacksEnabled(false);
}

Profile::~Profile() = default;

std::string Profile::GetString(const std::string& section, const std::string& name, const std::string& def) const
{
    if (name.empty())
        return def;
    const QStringList paths = MatchingPaths(*settings_, section, name);
    if (paths.isEmpty())
        return def;
    return ToStdString(settings_->value(paths.first()));
}

int Profile::GetInt(const std::string& section, const std::string& name, int def) const
{
    if (!Has(section, name))
        return def;
    return CAtoi(GetString(section, name, std::string()));
}

double Profile::GetDouble(const std::string& section, const std::string& name, double def) const
{
    if (!Has(section, name))
        return def;
    return CAtof(GetString(section, name, std::string()));
}

bool Profile::Has(const std::string& section, const std::string& name) const
{
    return !name.empty() && !MatchingPaths(*settings_, section, name).isEmpty();
}

void Profile::WriteString(const std::string& section, const std::string& name, const std::string& value)
{
    if (name.empty())
        return;
    // A value keeps one spelling: the new one replaces every other casing of the name, in the
    // group's existing spelling when the group is already there.
    for (const QString& path : MatchingPaths(*settings_, section, name))
        settings_->remove(path);
    const QStringList groups = MatchingGroups(*settings_, section);
    const QString group = groups.isEmpty() ? EncodeName(section) : groups.first();
    settings_->setValue(group + u'/' + EncodeName(name), QString::fromStdString(value));
}

void Profile::WriteInt(const std::string& section, const std::string& name, int value)
{
    WriteString(section, name, CFormat("%d", value));
}

void Profile::WriteDouble(const std::string& section, const std::string& name, double value)
{
    WriteString(section, name, CFormat("%lf", value));
}

void Profile::Remove(const std::string& section, const std::string& name)
{
    for (const QString& path : MatchingPaths(*settings_, section, name))
        settings_->remove(path);
}

std::vector<std::string> Profile::RecentFiles(int max) const
{
    std::vector<std::string> files;
    for (int i = 1; i <= max; ++i) {
        std::string path = GetString(kRecentFiles, CFormat("File%d", i), std::string());
        if (!path.empty())
            files.push_back(std::move(path));
    }
    return files;
}

void Profile::WriteRecentFiles(const std::vector<std::string>& files)
{
    for (const QString& g : MatchingGroups(*settings_, kRecentFiles))
        settings_->remove(g);
    for (size_t i = 0; i < files.size(); ++i) {
        if (!files[i].empty())
            WriteString(kRecentFiles, CFormat("File%zu", i + 1), files[i]);
    }
}

void Profile::Sync()
{
    settings_->sync();
}

void Profile::SetConfigFolder(const std::string& folder)
{
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, QString::fromStdString(folder));
}

// Header values of the list record: the shared image-scale rule, GetImageParams over header lines,
// the zone bias of header times and the locale date parser.
#include "engine/files/header_cards.h"
#include "engine/files/image_loading.h"
#include "engine/files/image_prop.h"
#include "engine/files/image_scale.h"
#include "engine/files/local_time.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Pins the time zone for one test and restores the previous one.
class ZoneScope {
public:
    explicit ZoneScope(const char* tz)
    {
        if (const char* old = std::getenv("TZ"))
            old_ = old, hadOld_ = true;
        setenv("TZ", tz, 1);
        tzset();
    }
    ~ZoneScope()
    {
        if (hadOld_)
            setenv("TZ", old_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::string old_;
    bool hadOld_ = false;
};

void SetHeader(const std::vector<std::string>& lines)
{
    for (size_t i = 0; i < lines.size(); ++i)
        g_HeaderCards[i] = lines[i];
    g_HeaderCardCount = int(lines.size());
}

ImageProp ParamsOf(const std::vector<std::string>& lines)
{
    SetHeader(lines);
    ImageProp prop;
    GetImageParams(prop);
    return prop;
}

}  // namespace

TEST(ImageScale, SharedRule)
{
    struct Case {
        double pixel, focal, plate;
        double scale, pixelAfter, focalAfter;
    };
    const Case cases[] = {
        {9, 1000, 0, 1.8563832562238671, 9, 1000},
        {0.009, 2.0, 0, 0.9281916281119336, 9, 2000},  // millimetres and metres
        {9, 0, 206.265, 1.856385, 9, 0},               // plate scale alone
        {0, 1000, 100, -1, 0, 1000},                   // no pixel size: unknown
        {0.05, 0, 0, -1, 50, 0},                       // millimetres even without a focal length
        {9, 1000, 100, 1.8563832562238671, 9, 1000},   // focal length wins over plate scale
    };
    for (const Case& c : cases) {
        double p = c.pixel, f = c.focal;
        EXPECT_DOUBLE_EQ(ComputeImageScale(p, f, c.plate), c.scale) << c.pixel << " " << c.focal;
        EXPECT_DOUBLE_EQ(p, c.pixelAfter);
        EXPECT_DOUBLE_EQ(f, c.focalAfter);
    }
}

TEST(GetImageParams, HeaderLinesGiveTheRecordsValues)
{
    ZoneScope zone("UTC0");
    ImageProp p = ParamsOf({"FOCALLEN = 1000", "XPIXSZ = 9", "E-GAIN = 1.5 / e/adu", "XBINNING = 2",
                            "TEMPERATURE = -20.5", "EXPTIME = 30.0", "DATE-OBS = '2005-06-14T21:03:45'",
                            "OBJCTALT = '+45 30 00'", " = HISTORY no key"});
    EXPECT_FLOAT_EQ(p.scale, 1.8563832562f);
    EXPECT_FLOAT_EQ(p.focalLength, 1000);
    EXPECT_FLOAT_EQ(p.pixelSize, 9);
    EXPECT_FLOAT_EQ(p.gain, 1.5f);
    EXPECT_FLOAT_EQ(p.binning, 2);
    EXPECT_FLOAT_EQ(p.temperature, -20.5f);
    EXPECT_FLOAT_EQ(p.exposure, 30);
    EXPECT_FLOAT_EQ(p.altitude, 45.5f);
    EXPECT_EQ(p.dateTime, LocalCalendarTime(2005, 6, 14, 21, 3, 45));
    EXPECT_FLOAT_EQ(p.headerScale, -1);  // left alone

    p = ParamsOf({"FOCALLEN = 0", "PLTSCALE = 206.265", "XPIXSZ = 9"});
    EXPECT_FLOAT_EQ(p.scale, 1.856385f);

    // Keys compare without case and later lines win; version headers give hundredths of a second.
    p = ParamsOf({"Exposure = 10", "File_Version = 3", "exposure = 1500", "ccdxbin = 3.7"});
    EXPECT_FLOAT_EQ(p.exposure, 15);
    EXPECT_FLOAT_EQ(p.binning, 3);
}

TEST(GetImageParams, NoHeaderLinesGiveTheStartValues)
{
    ImageProp p = ParamsOf({"FOCALLEN = 1000", "XPIXSZ = 9"});
    g_HeaderCardCount = 0;  // as after a TIFF or raw file
    GetImageParams(p);
    EXPECT_FLOAT_EQ(p.scale, -1);
    EXPECT_FLOAT_EQ(p.focalLength, 0);
    EXPECT_FLOAT_EQ(p.pixelSize, 0);
    EXPECT_FLOAT_EQ(p.gain, 0);
    EXPECT_FLOAT_EQ(p.exposure, 0);
    EXPECT_FLOAT_EQ(p.binning, 0);
    EXPECT_FLOAT_EQ(p.temperature, 100);
    EXPECT_FLOAT_EQ(p.altitude, -1e8f);
    EXPECT_EQ(p.dateTime, UnknownObservationTime());
}

TEST(GetImageParams, DateAndTimeTextsWithoutDateObs)
{
    ZoneScope zone("UTC0");
    const char* old = std::setlocale(LC_TIME, nullptr);
    const std::string saved = old ? old : "C";
    std::setlocale(LC_TIME, "C");  // month/day/year
    EXPECT_EQ(ParamsOf({"DATE = 06/14/2005", "TIME = 21:03:45"}).dateTime, LocalCalendarTime(2005, 6, 14, 21, 3, 45));
    // An unusable pair gives 2000-01-01 00:00:01; one text alone changes nothing.
    EXPECT_EQ(ParamsOf({"DATE = '2005-06-14T21:03:45'", "TIME = 21:03:45"}).dateTime, UnusableDateTime());
    EXPECT_EQ(ParamsOf({"DATE = 13/45/2005", "TIME = 21:03:45"}).dateTime, UnusableDateTime());
    EXPECT_EQ(ParamsOf({"DATE = 06/14/2005"}).dateTime, UnknownObservationTime());
    // DATE-OBS takes precedence.
    EXPECT_EQ(ParamsOf({"DATE-OBS = '2010-01-02T03:04:05'", "DATE = 06/14/2005", "TIME = 21:03:45"}).dateTime,
              LocalCalendarTime(2010, 1, 2, 3, 4, 5));
    std::setlocale(LC_TIME, saved.c_str());
}

TEST(LocaleDateTime, FormsOfTheUsersLocale)
{
    const char* old = std::setlocale(LC_TIME, nullptr);
    const std::string saved = old ? old : "C";
    std::setlocale(LC_TIME, "C");
    struct Case {
        const char* text;
        bool ok;
        int y, mo, d, h, mi, s;
    };
    const Case cases[] = {
        {"06/14/2005 21:03:45", true, 2005, 6, 14, 21, 3, 45},
        {"6/4/05 9:03", true, 2005, 6, 4, 9, 3, 0},
        {"2005-06-14 21:03:45", true, 2005, 6, 14, 21, 3, 45},
        {"December 22,2026 04:23:32", true, 2026, 12, 22, 4, 23, 32},
        {"Dez 22,2026 04:23:32", false, 0, 0, 0, 0, 0, 0},  // another language's month name
        {"06/14/2005", false, 0, 0, 0, 0, 0, 0},
        {"", false, 0, 0, 0, 0, 0, 0},
        {"06/14/2005 21:03:45 junk", false, 0, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
        ASSERT_EQ(ParseLocaleDateTime(c.text, y, mo, d, h, mi, s), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(y, c.y) << c.text;
            EXPECT_EQ(mo, c.mo) << c.text;
            EXPECT_EQ(d, c.d) << c.text;
            EXPECT_EQ(h, c.h) << c.text;
            EXPECT_EQ(mi, c.mi) << c.text;
            EXPECT_EQ(s, c.s) << c.text;
        }
    }
    std::setlocale(LC_TIME, saved.c_str());
}

TEST(LocalTime, ZoneBiasFollowsTheHeaderConvention)
{
    // One hour east of UTC with daylight saving: a file made at 12:00 UTC shows as 12:00 local in
    // summer and 11:00 in winter once the bias is added.
    ZoneScope zone("CET-1CEST,M3.5.0,M10.5.0/3");
    EXPECT_EQ(TimeZoneBias(), -7200);
    struct Case {
        int month, shownHour;
    };
    for (const Case c : {Case{7, 12}, Case{1, 11}}) {
        std::tm utc{};
        utc.tm_year = 2024 - 1900;
        utc.tm_mon = c.month - 1;
        utc.tm_mday = 15;
        utc.tm_hour = 12;
        const std::time_t created = timegm(&utc);
        const std::time_t stored = std::time_t(created + TimeZoneBias());
        std::tm shown{};
        localtime_r(&stored, &shown);
        EXPECT_EQ(shown.tm_hour, c.shownHour) << c.month;
        EXPECT_EQ(shown.tm_min, 0);
    }
    ZoneScope plain("UTC0");
    EXPECT_EQ(TimeZoneBias(), 0);
}

// TimeZoneBias of `zone` as a fresh process sees it: the C library's zone state depends on what
// the process looked up before, so each zone is asked in a child of its own.
bool BiasInFreshProcess(const char* zone, int64_t& bias)
{
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        setenv("TZ", zone, 1);
        const int64_t value = TimeZoneBias();
        const bool ok = write(fds[1], &value, sizeof value) == ssize_t(sizeof value);
        _exit(ok ? 0 : 1);
    }
    close(fds[1]);
    bool ok = child > 0 && read(fds[0], &bias, sizeof bias) == ssize_t(sizeof bias);
    close(fds[0]);
    int status = 0;
    ok = child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0 && ok;
    return ok;
}

TEST(LocalTime, ZoneBiasShiftsOnlyWhereThisYearsRulesHaveDaylightSaving)
{
    struct Case {
        const char* zone;
        int64_t bias;
    };
    const Case cases[] = {
        // Daylight saving once, none today: the standard offset alone.
        {"Asia/Tokyo", -32400},       {"Asia/Kolkata", -19800},     {"Asia/Shanghai", -28800},
        {"Europe/Moscow", -10800},    {"America/Phoenix", 25200},   {"America/Sao_Paulo", 10800},
        // Daylight saving this year, north and south: one hour more.
        {"America/New_York", 14400},  {"Europe/Berlin", -7200},     {"Australia/Sydney", -39600},
        {"UTC", 0},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(std::filesystem::exists(std::string("/usr/share/zoneinfo/") + c.zone))
            << "the zone database (package tzdata) lacks " << c.zone;
        int64_t bias = 0;
        ASSERT_TRUE(BiasInFreshProcess(c.zone, bias)) << c.zone;
        EXPECT_EQ(bias, c.bias) << c.zone;
    }
}

TEST(ImageProp, ConstructedRecordIsEmpty)
{
    ImageProp p;
    EXPECT_EQ(p.dateTime, UnknownObservationTime());
    EXPECT_FLOAT_EQ(p.altitude, -100000000.0f);
    EXPECT_FLOAT_EQ(p.tiltX, 100000000.0f);
    EXPECT_FLOAT_EQ(p.temperature, 100.0f);
    EXPECT_EQ(p.needsRedraw, 1);
    ImageProp copy;
    copy = p;
    EXPECT_EQ(copy.dateTime, p.dateTime);
}

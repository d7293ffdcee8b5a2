#include "tests/support/saved_file_checks.h"

#include "tests/support/star_field.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace testsupport {

namespace {

bool IsLinkTo(const std::string& link, const std::string& target)
{
    std::error_code ec;
    return std::filesystem::is_symlink(link, ec) && std::filesystem::read_symlink(link, ec).string() == target;
}

mode_t ModeOf(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : mode_t(-1);
}

void Old(const std::string& path, mode_t mode)
{
    std::ofstream(path) << "old contents\n";
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

}  // namespace

void ExpectSaveKeepsLinksAndModes(const std::function<bool(const std::string&)>& save,
                                  const std::function<bool(const std::string&)>& written)
{
    TempDir dir;
    ASSERT_TRUE(std::filesystem::create_directory(dir.file("sub")));

    const std::string plain = dir.file("plain");
    Old(plain, 0600);
    EXPECT_TRUE(save(plain));
    EXPECT_TRUE(written(plain));
    EXPECT_EQ(ModeOf(plain), mode_t(0600));

    // A chain of relative links into the subfolder.
    Old(dir.file("sub/target"), 0640);
    ASSERT_EQ(::symlink("sub/target", dir.file("link1").c_str()), 0);
    ASSERT_EQ(::symlink("link1", dir.file("link2").c_str()), 0);
    EXPECT_TRUE(save(dir.file("link2")));
    EXPECT_TRUE(IsLinkTo(dir.file("link2"), "link1"));
    EXPECT_TRUE(IsLinkTo(dir.file("link1"), "sub/target"));
    EXPECT_TRUE(written(dir.file("sub/target")));
    EXPECT_EQ(ModeOf(dir.file("sub/target")), mode_t(0640));

    // An absolute link, and a link whose target is not there yet.
    Old(dir.file("sub/absolute"), 0604);
    ASSERT_EQ(::symlink(dir.file("sub/absolute").c_str(), dir.file("abs").c_str()), 0);
    EXPECT_TRUE(save(dir.file("abs")));
    EXPECT_TRUE(IsLinkTo(dir.file("abs"), dir.file("sub/absolute")));
    EXPECT_TRUE(written(dir.file("sub/absolute")));
    EXPECT_EQ(ModeOf(dir.file("sub/absolute")), mode_t(0604));

    ASSERT_EQ(::symlink("sub/fresh", dir.file("dangling").c_str()), 0);
    EXPECT_TRUE(save(dir.file("dangling")));
    EXPECT_TRUE(IsLinkTo(dir.file("dangling"), "sub/fresh"));
    EXPECT_TRUE(written(dir.file("sub/fresh")));
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(ModeOf(dir.file("sub/fresh")), mode_t(0666 & ~mask));

    // Nothing else was made.
    auto count = [](const std::string& folder) {
        return std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator());
    };
    EXPECT_EQ(count(dir.path()), 6);  // sub, plain, link1, link2, abs, dangling
    EXPECT_EQ(count(dir.file("sub")), 3);
}

}  // namespace testsupport

/*
 * Tests the per-user class registry, which keeps one key=value file per ProgID in a folder and
 * resolves ProgIDs to registrations and objects. Each test points QRVX_CLASS_DIR at a fresh
 * temporary folder, then calls RegisterClassEntry, FindClassEntry, UnregisterClassEntry and
 * CreateObjectByProgId in turn. The tests check the folder and file modes that registration
 * creates, a round trip of each field, and the refusal of names, values and files the registry
 * must not use. Refused files include ones that others could change, that are links or FIFOs, that
 * are oversized, or that sit under the wrong name.
 */
#include "platform/automation/core/class_registry.h"

#include "tests/support/star_field.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>

namespace {

// SetUp must run before any registry call so that lookups land in the temporary folder, and
// TearDown clears the variable so it does not leak into other tests.
class ClassRegistryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The folder and its parent are not created here; the round-trip test shows that
        // RegisterClassEntry creates them.
        dir_ = temp_.path() + "/data/classes";
        setenv("QRVX_CLASS_DIR", dir_.c_str(), 1);
    }
    void TearDown() override { unsetenv("QRVX_CLASS_DIR"); }

    // Each value has no line break and the library path is absolute, which is the form
    // registration accepts; tests copy this entry and spoil one field.
    static ClassRegistration Sample()
    {
        ClassRegistration r;
        r.progId = "Maker.Thing";
        r.clsid = "{11111111-2222-3333-4444-555555555555}";
        r.library = "/opt/lib/libthing.so";
        r.version = "2.0.1.0";
        r.className = "Thing";
        r.typeLibrary = "Maker";
        r.typeLibraryId = "{AAAAAAAA-2222-3333-4444-555555555555}";
        r.interfaceName = "_Thing";
        r.interfaceId = "{BBBBBBBB-2222-3333-4444-555555555555}";
        return r;
    }

    testsupport::TempDir temp_;
    std::string dir_;
};

} // namespace

// The lookup order is QRVX_CLASS_DIR, then XDG_DATA_HOME plus "/lindvarn/classes", then HOME plus
// "/.local/share/lindvarn/classes"; for example, /x/data gives /x/data/lindvarn/classes.
TEST_F(ClassRegistryTest, FolderComesFromTheEnvironment)
{
    EXPECT_EQ(dir_, ClassDirectory());
    unsetenv("QRVX_CLASS_DIR");
    const char* oldXdg = std::getenv("XDG_DATA_HOME");
    // The value is copied because setenv below may invalidate the pointer getenv returned.
    const std::string saved = oldXdg ? oldXdg : "";
    setenv("XDG_DATA_HOME", "/x/data", 1);
    EXPECT_EQ("/x/data/lindvarn/classes", ClassDirectory());
    unsetenv("XDG_DATA_HOME");
    // This assumes HOME is set, since constructing a string from a null getenv result is
    // undefined.
    EXPECT_EQ(std::string(std::getenv("HOME")) + "/.local/share/lindvarn/classes", ClassDirectory());
    if (oldXdg)
        setenv("XDG_DATA_HOME", saved.c_str(), 1);
}

TEST_F(ClassRegistryTest, ProgIdsNameOneFileInTheFolder)
{
    for (const char* ok : {"Wexolink.Wexolan", "Maxim.CCDCamera", "CCDSoft.Image", "a_b-c.9"})
        EXPECT_TRUE(IsValidProgId(ok)) << ok;
    // Names that are empty, start with a dot or digit, hold a slash, space, newline or non-ASCII
    // letter, or climb out with ".." are refused.
    for (const char* bad : {"", ".hidden", "../etc/passwd", "a/b", "a b", "1abc", "a\nb", "Ünï.Code"})
        EXPECT_FALSE(IsValidProgId(bad)) << bad;
    EXPECT_FALSE(IsValidProgId(std::string(201, 'a')));
    // The output pointer is preset to a non-null value so the test proves a failed call clears it.
    QrvxDispatch* object = reinterpret_cast<QrvxDispatch*>(1);
    EXPECT_EQ(REGDB_E_CLASSNOTREG, CreateObjectByProgId("../x", &object));
    EXPECT_EQ(nullptr, object);
}

TEST_F(ClassRegistryTest, RegistrationRoundTrip)
{
    const ClassRegistration reg = Sample();
    ASSERT_EQ(S_OK, RegisterClassEntry(reg));
    struct stat st;
    ASSERT_EQ(0, stat(dir_.c_str(), &st));
    EXPECT_EQ(0700u, st.st_mode & 0777);
    ASSERT_EQ(0, stat((dir_ + "/Maker.Thing").c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);

    const auto back = FindClassEntry("Maker.Thing");
    ASSERT_TRUE(back);
    EXPECT_EQ(reg.progId, back->progId);
    EXPECT_EQ(reg.clsid, back->clsid);
    EXPECT_EQ(reg.library, back->library);
    EXPECT_EQ(reg.version, back->version);
    EXPECT_EQ(reg.className, back->className);
    EXPECT_EQ(reg.typeLibrary, back->typeLibrary);
    EXPECT_EQ(reg.typeLibraryId, back->typeLibraryId);
    EXPECT_EQ(reg.interfaceName, back->interfaceName);
    EXPECT_EQ(reg.interfaceId, back->interfaceId);
    EXPECT_FALSE(FindClassEntry("maker.thing")); // ProgIDs are file names: case counts

    // Registering the same ProgID again replaces the file instead of failing.
    ClassRegistration changed = reg;
    changed.version = "2.0.2.0";
    ASSERT_EQ(S_OK, RegisterClassEntry(changed));
    EXPECT_EQ("2.0.2.0", FindClassEntry("Maker.Thing")->version);

    EXPECT_EQ(S_OK, UnregisterClassEntry("Maker.Thing"));
    // Removing a ProgID that is already gone gives S_FALSE, not an error.
    EXPECT_EQ(S_FALSE, UnregisterClassEntry("Maker.Thing"));
    EXPECT_FALSE(FindClassEntry("Maker.Thing"));
}

TEST_F(ClassRegistryTest, UnusableRegistrationsAreRefused)
{
    ClassRegistration relative = Sample();
    relative.library = "libthing.so"; // would be looked up along the library search path
    EXPECT_EQ(E_INVALIDARG, RegisterClassEntry(relative));
    ClassRegistration injected = Sample();
    // The newline would add a second Library line to the key=value file, so values containing line
    // breaks are refused.
    injected.version = "1\nLibrary=/tmp/other.so";
    EXPECT_EQ(E_INVALIDARG, RegisterClassEntry(injected));
    // Neither refused registration left a file behind.
    EXPECT_FALSE(FindClassEntry("Maker.Thing"));

    // A file copied under another name does not serve that name; an oversized file serves none.
    ASSERT_EQ(S_OK, RegisterClassEntry(Sample()));
    std::ifstream in(dir_ + "/Maker.Thing");
    std::ofstream(dir_ + "/Other.Thing") << in.rdbuf();
    // The copy still names Maker.Thing inside, so a lookup under Other.Thing does not accept it.
    EXPECT_FALSE(FindClassEntry("Other.Thing"));
    // The file's ProgID matches its name, yet its 20000 trailing bytes alone make it too big to be
    // read.
    std::ofstream(dir_ + "/Big.Thing") << "ProgID=Big.Thing\nLibrary=/x.so\n" << std::string(20000, '#');
    EXPECT_FALSE(FindClassEntry("Big.Thing"));

    // Registered, but the library is not there.
    QrvxDispatch* object = nullptr;
    // A registered class whose library cannot be loaded gives CLASS_E_CLASSNOTAVAILABLE, unlike
    // the REGDB_E_CLASSNOTREG for an unusable or missing entry.
    EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE, CreateObjectByProgId("Maker.Thing", &object));
    EXPECT_EQ(nullptr, object);
}

TEST_F(ClassRegistryTest, RegistrationsOthersCouldChangeAreNotUsed)
{
    ASSERT_EQ(S_OK, RegisterClassEntry(Sample()));
    const std::string file = dir_ + "/Maker.Thing";
    const std::string moved = temp_.path() + "/Maker.Thing.real";
    // Each change is paired with its undo, so the check after the undo shows the refusal came from
    // that change alone.
    struct Case {
        const char* what;
        std::function<void()> make, undo;
    };
    const Case cases[] = {
        {"file writable by the group", [&] { chmod(file.c_str(), 0620); }, [&] { chmod(file.c_str(), 0600); }},
        {"file writable by others", [&] { chmod(file.c_str(), 0602); }, [&] { chmod(file.c_str(), 0600); }},
        {"folder writable by the group", [&] { chmod(dir_.c_str(), 0770); }, [&] { chmod(dir_.c_str(), 0700); }},
        {"folder writable by others", [&] { chmod(dir_.c_str(), 0707); }, [&] { chmod(dir_.c_str(), 0700); }},
        {"file is a link",
         [&] {
             // The real file moves outside the class folder, and the link left in its place points
             // at it.
             rename(file.c_str(), moved.c_str());
             symlink(moved.c_str(), file.c_str());
         },
         [&] {
             unlink(file.c_str());
             rename(moved.c_str(), file.c_str());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.make();
        EXPECT_FALSE(FindClassEntry("Maker.Thing"));
        QrvxDispatch* object = nullptr;
        EXPECT_EQ(REGDB_E_CLASSNOTREG, CreateObjectByProgId("Maker.Thing", &object));
        c.undo();
        EXPECT_TRUE(FindClassEntry("Maker.Thing"));
    }

    // A file of another user: only a test running as root can make one.
    if (geteuid() == 0) {
        ASSERT_EQ(0, chown(file.c_str(), 65534, 65534));
        EXPECT_FALSE(FindClassEntry("Maker.Thing"));
        // The file is given back to root, the owner the registry expects when the test itself runs
        // as root.
        ASSERT_EQ(0, chown(file.c_str(), 0, 0));
    } else {
        std::printf("[   NOTE   ] a class file of another user is not tried: only root can give a file away\n");
    }

    // A FIFO in place of the file is refused at once instead of waiting for a writer.
    ASSERT_EQ(0, unlink(file.c_str()));
    // Opening a FIFO for reading blocks until a writer appears, so a registry that opened it
    // plainly would hang here.
    ASSERT_EQ(0, mkfifo(file.c_str(), 0600));
    // The lookup runs on its own thread so that a hang can be detected with a timeout.
    auto find = std::async(std::launch::async, [] { return FindClassEntry("Maker.Thing").has_value(); });
    if (find.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        while (find.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
            // Opening read-write without blocking supplies a writer that frees a blocked reader;
            // the loop repeats because the reader may not have reached its open yet.
            const int unblock = open(file.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
            if (unblock >= 0)
                close(unblock);
        }
        // The thread is joined before the failure is reported, so the test cannot hang on the
        // future.
        find.get();
        FAIL() << "reading a FIFO as a class file blocked";
    }
    EXPECT_FALSE(find.get());
}

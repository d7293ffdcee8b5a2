/*
 * These tests drive the relay library end to end. The wexolan-register tool records the library in
 * a class folder chosen by an environment variable, the fixture creates the object by prog id, and
 * members are invoked by dispid. Camera events go to receiver windows, each run as a separate
 * test_receiver process. All receivers append to one log, so the log's lines show which windows
 * handled an event and in what order. Further tests check the class factory's unload count, the
 * time bound on a hung or stopped window, and the refusal of a library file or folder that others
 * can write.
 */
#include "platform/automation/core/class_registry.h"
#include "platform/desktop/core/desktop_client.h"
#include "relay/wexolan_typelib.h"
#include "tests/platform/core/peer_process.h"
#include "tests/support/star_field.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

// environ is passed to posix_spawn, so the tools and receivers see the QRVX_* variables that SetUp
// sets.
extern char** environ;

using namespace std::chrono_literals;

namespace {

const std::string kBinaryDir = QRVX_BINARY_DIR;
const std::string kLibrary = kBinaryDir + "/relay/libwexolan.so";

// RunTool spawns args[0] by its path, with no PATH search, and waits for it. It returns the exit
// status, or -1 when the spawn fails or the child ends by a signal.
int RunTool(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A window of another program, served by the test receiver.
class Receiver {
public:
    // After spawning, the constructor polls every 5 ms, for up to 10 s, until a window with the
    // title can be found, so that no event is sent before the window exists. A receiver that never
    // appears fails no check here; the test notices it through missing log lines.
    Receiver(const std::string& log, const std::string& title, int firstHangMs = 0)
    {
        const std::string exe = kBinaryDir + "/tests/qrvx_test_receiver";
        const std::string hang = std::to_string(firstHangMs);
        char* argv[] = {const_cast<char*>(exe.c_str()), const_cast<char*>(log.c_str()),
                        const_cast<char*>(title.c_str()), const_cast<char*>(hang.c_str()), nullptr};
        EXPECT_EQ(0, posix_spawn(&pid_, exe.c_str(), nullptr, nullptr, argv, environ));
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (!desktop::FindWindowByTitle(title) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(5ms);
    }
    // The watchdog is ended first so that it cannot kill the process during or after the shutdown
    // below; the process is then terminated and reaped.
    ~Receiver()
    {
        {
            std::lock_guard<std::mutex> lock(lock_);
            done_ = true;
        }
        wake_.notify_all();
        if (watchdog_.joinable())
            watchdog_.join();
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            kill(pid_, SIGCONT);  // a stopped program takes its SIGTERM once it runs again
            waitpid(pid_, nullptr, 0);
        }
    }

    // Stops the program as a hung one is, and waits until it is stopped.
    bool Stop()
    {
        int status = 0;
        // WUNTRACED makes waitpid report the stop. The method returns true only once the child is
        // really stopped, not merely signalled.
        return kill(pid_, SIGSTOP) == 0 && waitpid(pid_, &status, WUNTRACED) == pid_ && WIFSTOPPED(status);
    }
    // Kills the program after `after` unless the test has ended, so that a wait without a bound
    // fails instead of hanging the test program.
    void KillAfter(std::chrono::milliseconds after)
    {
        // The watchdog's wait ends early when the destructor sets done_; it reaches SIGKILL only
        // if the full time runs out first.
        watchdog_ = std::thread([this, after] {
            std::unique_lock<std::mutex> lock(lock_);
            if (!wake_.wait_for(lock, after, [this] { return done_; }))
                kill(pid_, SIGKILL);
        });
    }

private:
    pid_t pid_ = -1;
    std::mutex lock_;
    std::condition_variable wake_;
    bool done_ = false;
    std::thread watchdog_;
};

// When the log file does not exist yet, ReadLines returns an empty list.
std::vector<std::string> ReadLines(const std::string& path)
{
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

class RelayTest : public ::testing::Test {
protected:
    // The environment must be set before registering, because the tool and CreateObjectByProgId
    // both find the class folder through it. The wait variable is cleared so each test starts from
    // the relay's default bound.
    void SetUp() override
    {
        setenv("QRVX_DESKTOP_DIR", (temp_.path() + "/desk").c_str(), 1);
        setenv("QRVX_CLASS_DIR", (temp_.path() + "/classes").c_str(), 1);
        unsetenv("QRVX_RELAY_WAIT_MS");
        log_ = temp_.file("log");
        ASSERT_EQ(0, RunTool({kBinaryDir + "/relay/wexolan-register", kLibrary}));
        QrvxDispatch* object = nullptr;
        ASSERT_EQ(S_OK, CreateObjectByProgId("Wexolink.Wexolan", &object));
        relay_.reset(object);
    }
    void TearDown() override
    {
        // The object is released before the hook and the environment are cleared, while they are
        // still in the state it was created with.
        relay_.reset();
        desktop::SetMessagePumpHook(nullptr);
        unsetenv("QRVX_DESKTOP_DIR");
        unsetenv("QRVX_CLASS_DIR");
        unsetenv("QRVX_RELAY_WAIT_MS");
    }

    HRESULT Invoke(DISPID id, uint16_t flags, std::vector<Variant> args, Variant* result = nullptr)
    {
        return relay_->vtbl->Invoke(relay_.get(), id, flags, args.data(), uint32_t(args.size()), result);
    }
    // Only the event and camera appear in the receivers' logs, as wParam and lParam ("1147 21 1");
    // the other three arguments only fill the five-argument count.
    HRESULT CameraEvent(int32_t event, int32_t camera)
    {
        return Invoke(wexolan::DISPID_CAMERA_EVENT, DISPATCH_METHOD,
                      {Variant::I4(event), Variant::I4(camera), Variant::String("ignored"), Variant::I4(5),
                       Variant::I4(6)});
    }

    testsupport::TempDir temp_;
    std::string log_;
    DispatchPtr relay_;
};

} // namespace

TEST_F(RelayTest, RegistrationDescribesTheClassAndCanBeRemoved)
{
    const auto reg = FindClassEntry("Wexolink.Wexolan");
    ASSERT_TRUE(reg);
    char real[PATH_MAX];
    // The registration stores the resolved path, so the library path is resolved the same way
    // before comparing.
    ASSERT_TRUE(realpath(kLibrary.c_str(), real));
    EXPECT_EQ(real, reg->library);
    EXPECT_EQ(wexolan::kClassId, reg->clsid);
    EXPECT_EQ("1.1.0.0", reg->version);
    EXPECT_EQ("Wexolan", reg->className);
    EXPECT_EQ("Wexolink", reg->typeLibrary);
    EXPECT_EQ("_Wexolan", reg->interfaceName);
    EXPECT_EQ(wexolan::kInterfaceId, reg->interfaceId);

    // "-u" removes the entry. Creation then fails with REGDB_E_CLASSNOTREG and leaves the out
    // pointer null.
    ASSERT_EQ(0, RunTool({kBinaryDir + "/relay/wexolan-register", "-u", kLibrary}));
    EXPECT_FALSE(FindClassEntry("Wexolink.Wexolan"));
    QrvxDispatch* object = nullptr;
    EXPECT_EQ(REGDB_E_CLASSNOTREG, CreateObjectByProgId("Wexolink.Wexolan", &object));
    EXPECT_EQ(nullptr, object);
}

TEST_F(RelayTest, MembersAnswerByDispid)
{
    Variant name;
    EXPECT_EQ(S_OK, Invoke(wexolan::DISPID_NAME, DISPATCH_PROPERTYGET, {}, &name));
    EXPECT_EQ("Wexolan Relay 1.1.0", name.StringView());

    // Of the events tried, only 21 is wanted.
    for (auto [event, want] : {std::pair{20, 0}, {21, 1}, {22, 0}}) {
        Variant result;
        EXPECT_EQ(S_OK, Invoke(wexolan::DISPID_WANT_EVENT, DISPATCH_PROPERTYGET, {Variant::I4(event)}, &result));
        EXPECT_EQ(VT_I4, result.Type());
        EXPECT_EQ(want, result.lVal) << event;
    }
    Variant shortForm;
    // A two-byte integer argument is accepted where a four-byte one is read, while a string gives
    // DISP_E_TYPEMISMATCH below.
    EXPECT_EQ(S_OK, Invoke(wexolan::DISPID_WANT_EVENT, DISPATCH_PROPERTYGET, {Variant::I2(21)}, &shortForm));
    EXPECT_EQ(1, shortForm.lVal);

    EXPECT_EQ(S_OK, Invoke(wexolan::DISPID_SETTINGS, DISPATCH_METHOD, {}));
    EXPECT_EQ(DISP_E_MEMBERNOTFOUND, Invoke(0x12345, DISPATCH_METHOD, {}));
    EXPECT_EQ(DISP_E_BADPARAMCOUNT, Invoke(wexolan::DISPID_CAMERA_EVENT, DISPATCH_METHOD, {Variant::I4(21)}));
    EXPECT_EQ(DISP_E_TYPEMISMATCH,
              Invoke(wexolan::DISPID_WANT_EVENT, DISPATCH_PROPERTYGET, {Variant::String("21")}));
    // No window at all: returns at once.
    EXPECT_EQ(S_OK, CameraEvent(21, 0));
}

TEST_F(RelayTest, ClassObjectChecksVersionAndClassAndTracksUnloading)
{
    // The fixture's object already uses this library, so canUnload reports on the objects and
    // factories made through either path.
    void* lib = dlopen(kLibrary.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_TRUE(lib);
    auto get = reinterpret_cast<DllGetClassObjectFn>(dlsym(lib, "DllGetClassObject"));
    auto canUnload = reinterpret_cast<DllCanUnloadNowFn>(dlsym(lib, "DllCanUnloadNow"));
    ASSERT_TRUE(get && canUnload);
    QrvxClassFactory* factory = nullptr;
    // The ABI version is checked, and so is the class id; after the two failures, the out pointer
    // is still null.
    EXPECT_EQ(QRVX_E_VERSION, get(wexolan::kClassId, kDispatchAbiVersion + 1, &factory));
    EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE, get("{00000000-0000-0000-0000-000000000000}", kDispatchAbiVersion, &factory));
    EXPECT_EQ(nullptr, factory);

    // Worked sequence: the live object gives S_FALSE; releasing it gives S_OK; a held factory
    // gives S_FALSE again until it is released.
    EXPECT_EQ(S_FALSE, canUnload()); // the fixture's object is alive
    relay_.reset();
    EXPECT_EQ(S_OK, canUnload());
    ASSERT_EQ(S_OK, get(wexolan::kClassId, kDispatchAbiVersion, &factory));
    EXPECT_EQ(S_FALSE, canUnload());
    factory->vtbl->Release(factory);
    EXPECT_EQ(S_OK, canUnload());
    dlclose(lib);
}

TEST_F(RelayTest, TrackerFirstThenRealTimeWindowOnlyAfterTrackerHandledIt)
{
    // The tracker holds its first message for 300 ms, and the real-time window's "begin" still
    // comes after "end Tolmix Panel". This shows the relay waits for each window before sending to
    // the next.
    Receiver tracker(log_, "Tolmix Panel", 300);
    Receiver fallback(log_, "Zephane");
    Receiver realTime(log_, "Oskavel RealTime");
    EXPECT_EQ(S_OK, CameraEvent(21, 1));
    const std::vector<std::string> expected = {
        "begin Tolmix Panel 1147 21 1", "end Tolmix Panel", "begin Oskavel RealTime 1147 21 1",
        "end Oskavel RealTime"};
    EXPECT_EQ(expected, ReadLines(log_)); // "Zephane" is not used while "Tolmix Panel" exists
}

TEST_F(RelayTest, OnlyZephanePresent)
{
    Receiver tracker(log_, "Zephane");
    EXPECT_EQ(S_OK, CameraEvent(21, 0));
    const std::vector<std::string> expected = {"begin Zephane 1147 21 0", "end Zephane"};
    EXPECT_EQ(expected, ReadLines(log_));
}

TEST_F(RelayTest, HungReceiverIsLeftAfterTheBoundAndItsLateCompletionEndsNoLaterWait)
{
    // Each window gets at most 300 ms, far less than the tracker's 2000 ms hang.
    setenv("QRVX_RELAY_WAIT_MS", "300", 1);
    std::atomic<int> pumped{0};
    // The hook runs whenever the relay pumps messages while it waits, so pumped > 0 shows the host
    // kept pumping during the wait.
    desktop::SetMessagePumpHook([&] { ++pumped; }); // the host's own message pump
    Receiver tracker(log_, "Tolmix Panel", 2000);
    Receiver realTime(log_, "Oskavel RealTime");

    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(S_OK, CameraEvent(21, 0));
    // The call returns well before the 2000 ms hang ends, which proves the bound applied.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
    EXPECT_GT(pumped.load(), 0);
    std::vector<std::string> lines = ReadLines(log_);
    // There are three lines: the tracker's begin, and the real-time window's begin and end. "end
    // Tolmix Panel" is missing because the tracker is still hung.
    ASSERT_EQ(3u, lines.size());
    EXPECT_EQ("begin Tolmix Panel 1147 21 0", lines[0]);
    EXPECT_EQ("begin Oskavel RealTime 1147 21 0", lines[1]); // the next window still receives

    // The second event waits behind the hung first one; the first's completion comes during this
    // wait and must not end it: the tracker handles the second event before the real-time window.
    setenv("QRVX_RELAY_WAIT_MS", "5000", 1);
    // With a 5000 ms bound, this wait outlasts the rest of the tracker's 2000 ms hang.
    EXPECT_EQ(S_OK, CameraEvent(21, 1));
    lines = ReadLines(log_);
    // The first three lines belong to the first event; only what follows them is compared.
    const std::vector<std::string> tail(lines.begin() + 3, lines.end());
    const std::vector<std::string> expected = {
        "end Tolmix Panel", "begin Tolmix Panel 1147 21 1", "end Tolmix Panel", "begin Oskavel RealTime 1147 21 1",
        "end Oskavel RealTime"};
    EXPECT_EQ(expected, tail);
}

TEST_F(RelayTest, LibraryOthersCouldChangeIsNotLoaded)
{
    // A copy of the relay library, registered in place of the original.
    const std::string folder = temp_.path() + "/lib";
    // The copy gets a folder of its own, so the folder's mode can be loosened without touching the
    // build tree.
    const std::string copy = folder + "/libwexolan-copy.so";
    ASSERT_EQ(0, mkdir(folder.c_str(), 0755));
    {
        std::ifstream in(kLibrary, std::ios::binary);
        std::ofstream out(copy, std::ios::binary);
        out << in.rdbuf();
    }
    std::optional<ClassRegistration> reg = FindClassEntry("Wexolink.Wexolan");
    ASSERT_TRUE(reg);
    reg->library = copy;
    ASSERT_EQ(S_OK, RegisterClassEntry(*reg));

    struct Case {
        const char* what;
        // `path` names either the copy or its folder. `mode` is applied to it for the case, and
        // `good` restores it afterwards.
        const std::string& path;
        mode_t mode, good;
    };
    const Case cases[] = {
        {"library writable by the group", copy, 0775, 0755},
        {"library writable by others", copy, 0757, 0755},
        {"library folder writable by others", folder, 01777, 0755},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The copy is reset to 0755 before each case, so exactly one loose permission is tested at
        // a time.
        ASSERT_EQ(0, chmod(copy.c_str(), 0755));
        ASSERT_EQ(0, chmod(c.path.c_str(), c.mode));
        QrvxDispatch* object = nullptr;
        // Creation is refused, and RTLD_NOLOAD confirms the library was never mapped, not just
        // mapped and then rejected.
        EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE, CreateObjectByProgId("Wexolink.Wexolan", &object));
        EXPECT_EQ(nullptr, object);
        EXPECT_EQ(nullptr, dlopen(copy.c_str(), RTLD_NOW | RTLD_NOLOAD)) << "loaded";
        ASSERT_EQ(0, chmod(c.path.c_str(), c.good));
    }
    QrvxDispatch* object = nullptr;
    // With every mode restored, the same registration loads the copy, which shows the refusals
    // came only from the permissions.
    ASSERT_EQ(S_OK, CreateObjectByProgId("Wexolink.Wexolan", &object));
    object->vtbl->Release(object);
    void* loaded = dlopen(copy.c_str(), RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(nullptr, loaded);
    if (loaded)
        dlclose(loaded);
}

TEST_F(RelayTest, StoppedRealTimeWindowWithAFullQueueCostsTheEventOnlyItsBounds)
{
    setenv("QRVX_RELAY_WAIT_MS", "1000", 1);
    Receiver tracker(log_, "Tolmix Panel");
    // The short sleep gives the real-time window a later creation than the tracker's.
    std::this_thread::sleep_for(2ms);
    Receiver realTime(log_, "Oskavel RealTime");  // the newest window: every look meets it first
    const auto stopped = desktop::FindWindowByTitle("Oskavel RealTime");
    ASSERT_TRUE(stopped);
    ASSERT_TRUE(realTime.Stop());
    // Should the relay wait without a bound, the stopped receiver is killed after 60 s, so the
    // test fails instead of hanging.
    realTime.KillAfter(60s);
    bool full = false;
    // This opens idle connections to the stopped window's endpoint, up to 10000, until its queue
    // is full. The returned descriptors keep them open for the rest of the test.
    std::vector<desktop::Fd> queue = peertest::IdleConnections(stopped->endpoint, 10000, &full);
    ASSERT_TRUE(full);

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(S_OK, CameraEvent(21, 0));
    // One look at the windows, 2 s at most; the stopped window does not answer it and is left out.
    EXPECT_LT(peertest::MsSince(start), 2000 + 800);
    // The stopped window never logs, and the tracker still receives the event.
    const std::vector<std::string> expected = {"begin Tolmix Panel 1147 21 0", "end Tolmix Panel"};
    EXPECT_EQ(expected, ReadLines(log_));
}

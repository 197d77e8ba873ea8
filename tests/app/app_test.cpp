#include "run/Folders.h"
#include "app/Quillmark.h"
#include "common/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <wx/init.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utime.h>

extern char** environ;

using testutil::TempDir;
namespace fs = std::filesystem;

namespace {

struct Parsed {
    int status;
    CommandLineValues v;
};

Parsed parse(std::vector<std::string> args) {
    args.insert(args.begin(), "quillmark");
    wxArrayString a;
    for (auto& s : args) a.push_back(wxString::FromUTF8(s));
    wxCmdLineParser p;
    DeclareCommandLine(p);
    SetArguments(p, NormaliseArguments(a));
    Parsed r;
    r.status = p.Parse(false);
    if (r.status == 0 && !ApplyCommandLine(p, r.v)) r.status = -1;
    return r;
}

// Environment of one test: its own HOME and data folders.
class Env {
public:
    explicit Env(const std::string& home) {
        set("HOME", home);
        set("XDG_DATA_HOME", home + "/data");
        set("XDG_CONFIG_HOME", home + "/config");
        unset("APPDATA");
        unset("ALLUSERSPROFILE");
        unset("QUILLMARK_MACHINE_ROOT");
    }
    ~Env() {
        for (auto& [k, v] : saved) {
            if (v.first) setenv(k.c_str(), v.second.c_str(), 1);
            else unsetenv(k.c_str());
        }
    }
    void set(const std::string& k, const std::string& v) { remember(k); setenv(k.c_str(), v.c_str(), 1); }
    void unset(const std::string& k) { remember(k); unsetenv(k.c_str()); }

private:
    void remember(const std::string& k) {
        if (saved.count(k)) return;
        const char* v = getenv(k.c_str());
        saved[k] = {v != nullptr, v ? v : ""};
    }
    std::map<std::string, std::pair<bool, std::string>> saved;
};

pid_t spawn(const std::vector<std::string>& args, const std::string& errFile) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

// Exit status, or -1 when the process did not end in time (it is then killed).
int waitFor(pid_t pid, int seconds) {
    for (int i = 0; i < seconds * 20; ++i) {
        int st = 0;
        if (waitpid(pid, &st, WNOHANG) == pid) return WIFEXITED(st) ? WEXITSTATUS(st) : 128;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

void age(const std::string& path, long seconds) {
    struct utimbuf t;
    t.actime = t.modtime = time(nullptr) - seconds;
    utime(path.c_str(), &t);
}

} // namespace

TEST(CommandLine, OptionsTakeEffectOnlyWithAFolder) {
    Parsed p = parse({"-r", "Test"});
    ASSERT_EQ(p.status, 0);
    EXPECT_TRUE(p.v.directory.empty());
    EXPECT_TRUE(p.v.reason.empty());

    p = parse({"/in", "-nq", "-c", "-td", "/out"});
    ASSERT_EQ(p.status, 0);
    EXPECT_EQ(p.v.directory, "/in");
    EXPECT_FALSE(p.v.qualified);
    EXPECT_TRUE(p.v.convert);
    EXPECT_EQ(p.v.targetDir, "/out");
    EXPECT_TRUE(p.v.reason.empty());
    EXPECT_TRUE(p.v.location.empty());

    p = parse({"/in"});
    EXPECT_TRUE(p.v.qualified);
    EXPECT_FALSE(p.v.convert);
}

TEST(CommandLine, SlashAndDashFormsAreTheSame) {
    const std::vector<std::vector<std::string>> forms = {
        {"/in", "/r", "Rechnung"}, {"/in", "-r", "Rechnung"},
        {"/in", "--reason", "Rechnung"}, {"/in", "--reason=Rechnung"}, {"/in", "/reason", "Rechnung"},
        {"-r", "Rechnung", "/in"},
    };
    for (const auto& f : forms) {
        Parsed p = parse(f);
        ASSERT_EQ(p.status, 0) << f[1];
        EXPECT_EQ(p.v.reason, "Rechnung") << f[1];
        EXPECT_EQ(p.v.directory, "/in");
    }
    Parsed p = parse({"/home/u/Rechnungen", "/l", "Graz", "/nq"});
    ASSERT_EQ(p.status, 0);
    EXPECT_EQ(p.v.directory, "/home/u/Rechnungen");
    EXPECT_EQ(p.v.location, "Graz");
    EXPECT_FALSE(p.v.qualified);
}

// The desktop's "open with" passes several documents; a folder comes alone.
TEST(CommandLine, SeveralDocumentsAtOnce) {
    Parsed p = parse({"/a/Vertrag.pdf", "/b/ANGEBOT.PDF", "-r", "Freigabe"});
    ASSERT_EQ(p.status, 0);
    EXPECT_EQ(p.v.directory, "/a/Vertrag.pdf");
    ASSERT_EQ(p.v.documents.size(), 2u);
    EXPECT_EQ(p.v.documents[1], "/b/ANGEBOT.PDF");
    EXPECT_EQ(p.v.reason, "Freigabe");
    EXPECT_NE(parse({"/in", "/b/Vertrag.pdf"}).status, 0);
}

TEST(CommandLine, ErrorsAreRefused) {
    for (const auto& f : std::vector<std::vector<std::string>>{
             {"--bogus"}, {"-x"}, {"/a", "/b"}, {"/in", "-r"}, {"/in", "--targetDir"}}) {
        EXPECT_NE(parse(f).status, 0) << f[0];
    }
}

TEST(Folders, CompanyFolderRules) {
    TempDir d;
    Env env(d.path());
    struct Case { const char* allUsers; const char* appData; const char* expected; } cases[] = {
        {"/All Users", "/u/Anwendungsdaten", "/All Users/Anwendungsdaten/Tarvik GmbH"},
        {"/All Users/", "/u/Application Data", "/All Users/Application Data/Tarvik GmbH"},
        {"/ProgramData", "/u/AppData/Roaming", "/ProgramData/Tarvik GmbH"},
        {nullptr, "/u/AppData/Roaming", "/data/Tarvik GmbH"},
    };
    for (const auto& c : cases) {
        if (c.allUsers) env.set("ALLUSERSPROFILE", d.path() + c.allUsers);
        else env.unset("ALLUSERSPROFILE");
        env.set("APPDATA", d.path() + c.appData);
        const std::string got = Tarvik::run::GetCompanyDir();
        EXPECT_EQ(got, d.path() + c.expected);
        EXPECT_TRUE(fs::is_directory(got)) << got;
    }
    env.set("ALLUSERSPROFILE", d.path() + "/ProgramData");
    EXPECT_EQ(Tarvik::run::GetLogDir(), d.path() + "/ProgramData/Tarvik GmbH/q.seal Quillmark/Logs");
    const std::string log = Tarvik::run::GetLogFileName();
    EXPECT_EQ(log.rfind(d.path() + "/ProgramData/Tarvik GmbH/q.seal Quillmark/Logs/Quillmark_", 0), 0u);
    EXPECT_EQ(log.substr(log.size() - 4), ".log");
}

TEST(Folders, ActivityLogsOlderThanTwentyDaysGo) {
    TempDir d;
    Env env(d.path());
    const std::string dir = Tarvik::run::GetLogDir();
    struct Case { const char* name; long age; bool stays; } cases[] = {
        {"fresh.log", 0, true},
        {"almost.log", 20 * 86400L + 23 * 3600L, true},
        {"old.log", 21 * 86400L + 60, false},
        {".hidden", 30 * 86400L, false},
    };
    for (const auto& c : cases) {
        testutil::spit(dir + "/" + c.name, "x");
        age(dir + "/" + c.name, c.age);
    }
    fs::create_directory(dir + "/oldfolder");
    age(dir + "/oldfolder", 40 * 86400L);
    EXPECT_TRUE(Tarvik::run::RemoveOldLogs());
    for (const auto& c : cases) EXPECT_EQ(fs::exists(dir + "/" + c.name), c.stays) << c.name;
    EXPECT_TRUE(fs::exists(dir + "/oldfolder"));
}

TEST(Folders, TrustedCAsCopiedOnlyWhenMissing) {
    TempDir d;
    Env env(d.path());
    env.set("ALLUSERSPROFILE", d.path() + "/shared");
    const std::string target = Tarvik::run::GetCompanyDir() + "/CAs.pem";
    testutil::spit(target, "mine");
    EXPECT_EQ(Tarvik::run::ProvideTrustedCAs(), target);
    EXPECT_EQ(testutil::slurp(target), "mine");
}

class Workbench : public ::testing::Test {
protected:
    void SetUp() override {
        if (!getenv("DISPLAY")) GTEST_SKIP() << "no display: the workbench start is not tested";
    }
    TempDir home;
    std::string exe = QUILL_APP_EXE;
};

TEST_F(Workbench, StartsLogsRotatesAndRunsOncePerUser) {
    Env env(home.path());
    const std::string logDir = home.path() + "/data/Tarvik GmbH/Quillmark/Log";
    fs::create_directories(logDir);
    testutil::spit(logDir + "/quillmark.log", "previous run\n");

    pid_t first = spawn({exe}, home / "first.err");
    ASSERT_GT(first, 0);
    const std::string key = home.path() + "/config/quillmark-machine/SOFTWARE/Tarvik GmbH/q.seal Client/ShowSigFor/Quillmark.exe";
    bool started = false;
    for (int i = 0; i < 400 && !started; ++i) {
        started = testutil::slurp(logDir + "/quillmark.log").find("MESSAGE START QUILLMARK V1.0 \n") != std::string::npos &&
                  fs::is_directory(key);
        if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(started) << testutil::slurp(home / "first.err");
    bool rotated = false;
    for (auto& e : fs::directory_iterator(logDir))
        rotated |= e.path().filename() != "quillmark.log" && testutil::slurp(e.path().string()) == "previous run\n";
    EXPECT_TRUE(rotated);

    // Wait for the window to exist, then a second start must end at once.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    pid_t second = spawn({exe, "/some/folder"}, home / "second.err");
    EXPECT_EQ(waitFor(second, 20), 0);
    EXPECT_EQ(waitpid(first, nullptr, WNOHANG), 0) << "first instance must keep running";
    kill(first, SIGTERM);
    waitFor(first, 20);
}

// "Anzahl der Logfiles" bounds the library log's rotated copies as well: a start keeps the
// newest ones only, however many earlier starts left.
TEST_F(Workbench, LibraryLogKeepsAsManyCopiesAsTheOptionSays) {
    Env env(home.path());
    const std::string logDir = home.path() + "/data/Tarvik GmbH/Quillmark/Log";
    fs::create_directories(logDir);
    testutil::spit(logDir + "/quillmark.log", "previous run\n");
    for (int i = 1; i <= 6; ++i) {
        const std::string copy = logDir + "/quillmark_2026-01-0" + std::to_string(i) + "_10-00-00.log";
        testutil::spit(copy, "old\n");
        const auto when = fs::file_time_type::clock::now() - std::chrono::hours(24 * (10 - i));
        fs::last_write_time(copy, when);
    }
    testutil::spit(home.path() + "/.Quillmark", "[Options]\nLogs=2\n");
    pid_t first = spawn({exe}, home / "first.err");
    ASSERT_GT(first, 0);
    bool started = false;
    for (int i = 0; i < 400 && !started; ++i) {
        started = testutil::slurp(logDir + "/quillmark.log").find("MESSAGE START QUILLMARK V1.0 \n") != std::string::npos;
        if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(first, SIGTERM);
    waitFor(first, 20);
    ASSERT_TRUE(started) << testutil::slurp(home / "first.err");
    std::vector<std::string> copies;
    for (auto& e : fs::directory_iterator(logDir))
        if (e.path().filename() != "quillmark.log") copies.push_back(testutil::slurp(e.path().string()));
    EXPECT_EQ(copies.size(), 2u);
    EXPECT_NE(std::find(copies.begin(), copies.end(), "previous run\n"), copies.end()) << "the newest copy is kept";
}

// "Open with Quillmark" while the window is open: the second start hands its documents to
// the running window, which lists them, and ends.
TEST_F(Workbench, SecondStartHandsItsDocumentsToTheRunningWindow) {
    Env env(home.path());
    const std::string logs = home.path() + "/data/Tarvik GmbH/q.seal Quillmark/Logs";
    pid_t first = spawn({exe}, home / "first.err");
    ASSERT_GT(first, 0);
    auto activity = [&] {
        std::string all;
        if (fs::is_directory(logs))
            for (auto& e : fs::directory_iterator(logs)) all += testutil::slurp(e.path().string());
        return all;
    };
    bool up = false;
    for (int i = 0; i < 400 && !up; ++i) {
        up = activity().find("Logging started") != std::string::npos;
        if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(up) << testutil::slurp(home / "first.err");
    testutil::spit(home / "Vertrag.pdf", "%PDF-1.4\n");
    testutil::spit(home / "Angebot.pdf", "%PDF-1.4\n");
    pid_t second = spawn({exe, home / "Vertrag.pdf", home / "Angebot.pdf"}, home / "second.err");
    EXPECT_EQ(waitFor(second, 20), 0) << testutil::slurp(home / "second.err");
    bool listed = false;
    for (int i = 0; i < 200 && !listed; ++i) {
        listed = activity().find("Second start: 2 documents or folders") != std::string::npos;
        if (!listed) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(listed) << activity();
    EXPECT_EQ(testutil::slurp(home / "second.err").find("nimmt aber keine"), std::string::npos);
    EXPECT_EQ(waitpid(first, nullptr, WNOHANG), 0) << "first instance must keep running";
    kill(first, SIGTERM);
    waitFor(first, 20);
}

TEST_F(Workbench, CommandLineErrorShowsUsageAndFails) {
    Env env(home.path());
    for (const auto& bad : std::vector<std::vector<std::string>>{{exe, "--bogus"}, {exe, "/a", "/b"}, {exe, "/in", "-r"}}) {
        pid_t p = spawn(bad, home / "usage.err");
        const int rc = waitFor(p, 20);
        EXPECT_NE(rc, 0);
        EXPECT_NE(rc, -1) << "must end by itself";
        EXPECT_NE(testutil::slurp(home / "usage.err").find("Usage:"), std::string::npos);
    }
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    wxInitializer init;
    return RUN_ALL_TESTS();
}

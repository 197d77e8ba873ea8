#include "support/Log.h"
#include "common/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sys/wait.h>
#include <unistd.h>

using namespace Tarvik;
using testutil::TempDir;
using testutil::slurp;
using testutil::spit;
namespace fs = std::filesystem;

TEST(LogNames, SplitAndNormalise) {
    struct Case { const char* in; const char* normalised; const char* base; } cases[] = {
        {"/x/app", "/x/app.log", "/x/app"},
        {"/x/app.txt", "/x/app.txt", "/x/app"},
        {"/x/report.backup", "/x/report.backup.log", "/x/report.backup"},
        {"a.b.c", "a.b.c", "a.b"},
        {"/logs.log/app", "/logs.log/app", "/logs"},
        {"/x/quillmark.log", "/x/quillmark.log", "/x/quillmark"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Logger::normaliseName(c.in), c.normalised) << c.in;
        std::string base, ext;
        Logger::splitName(Logger::normaliseName(c.in), base, ext);
        EXPECT_EQ(base, c.base) << c.in;
        EXPECT_EQ(ext, "log") << c.in;
    }
}

TEST(Logger, EntryFormatAndKinds) {
    TempDir d;
    Logger l(7);
    l.setDebug(true);
    l.open(d / "app", 1000, false);
    l.setEnabled(true);
    l.error("LibQsealPdf: pdf->load returned -3");
    l.message("hello");
    l.debug("dbg");
    EXPECT_EQ(slurp(d / "app.log").find("dbg"), std::string::npos);  // debug entries wait
    l.flush();
    std::string s = slurp(d / "app.log");
    std::regex re(
        "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d {8}ERROR LibQsealPdf: pdf->load returned -3\n"
        "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d {6}MESSAGE hello\n"
        "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d {8}DEBUG dbg\n");
    EXPECT_TRUE(std::regex_match(s, re)) << s;
}

TEST(Logger, DropsEntriesWhenClosedOrDisabled) {
    TempDir d;
    Logger l(1);
    l.setEnabled(true);
    l.error("before open");  // no file yet: dropped
    l.open(d / "x.log", 1000, false);
    l.setEnabled(false);
    l.error("disabled");
    l.setEnabled(true);
    l.error("kept");
    std::string s = slurp(d / "x.log");
    EXPECT_EQ(testutil::countLines(s), 1u);
    EXPECT_NE(s.find("kept"), std::string::npos);
}

TEST(Logger, RotatesByLineCount) {
    TempDir d;
    Logger l(2);
    l.open(d / "q.log", 1000, false);
    l.setEnabled(true);
    l.setLineRotation(true, 3);
    for (int i = 1; i <= 8; ++i) l.message("entry " + std::to_string(i));
    EXPECT_EQ(testutil::countLines(slurp(d / "q_0.log")), 3u);
    EXPECT_NE(slurp(d / "q_0.log").find("entry 1"), std::string::npos);
    EXPECT_NE(slurp(d / "q_1.log").find("entry 6"), std::string::npos);
    std::string cur = slurp(d / "q.log");
    EXPECT_EQ(testutil::countLines(cur), 2u);
    EXPECT_NE(cur.find("entry 7"), std::string::npos);
}

TEST(Logger, RotationAtOpenKeepsPreviousRun) {
    TempDir d;
    spit(d / "q.log", "old run\n");
    spit(d / "q_0.log", "zero\n");
    spit(d / "q_2.log", "two\n");  // gap at 1: stays
    Logger l(3);
    l.open(d / "q.log", 1000, true);
    l.setEnabled(true);
    l.message("new");

    int savedMain = 0, savedZero = 0;
    for (auto& e : fs::directory_iterator(d.path())) {
        std::string n = e.path().filename().string();
        if (std::regex_match(n, std::regex("q_\\d{4}-\\d\\d-\\d\\d_\\d\\d-\\d\\d-\\d\\d(_\\d+)?\\.log"))) {
            EXPECT_EQ(slurp(e.path().string()), "old run\n");
            ++savedMain;
        }
        if (std::regex_match(n, std::regex("q_0_\\d{4}-\\d\\d-\\d\\d_\\d\\d-\\d\\d-\\d\\d\\.log"))) {
            EXPECT_EQ(slurp(e.path().string()), "zero\n");
            ++savedZero;
        }
    }
    EXPECT_EQ(savedMain, 1);
    EXPECT_EQ(savedZero, 1);
    EXPECT_FALSE(fs::exists(d / "q_0.log"));
    EXPECT_TRUE(fs::exists(d / "q_2.log"));
    EXPECT_EQ(testutil::countLines(slurp(d / "q.log")), 1u);
}

TEST(Logger, FreeNameWhenStampedCopiesExist) {
    TempDir d;
    spit(d / "q.log", "old\n");
    // Occupy every stamp of the next seconds so the numbered candidates are used.
    time_t now = time(nullptr);
    for (int s = 0; s < 3; ++s) {
        time_t t = now + s;
        tm u{};
        gmtime_r(&t, &u);
        char b[64];
        strftime(b, sizeof b, "q_%Y-%m-%d_%H-%M-%S", &u);
        spit(d / (std::string(b) + ".log"), "x");
        spit(d / (std::string(b) + "_0.log"), "x");
    }
    Logger l(4);
    l.open(d / "q.log", 1000, true);
    int found = 0;
    for (auto& e : fs::directory_iterator(d.path()))
        if (std::regex_match(e.path().filename().string(), std::regex("q_.*_1\\.log"))) {
            EXPECT_EQ(slurp(e.path().string()), "old\n");
            ++found;
        }
    EXPECT_EQ(found, 1);
}

TEST(Logger, FailedRotationCopyNeverLosesEntries) {
    TempDir d;
    fs::create_directory(d / "q_0.log");  // rotation target cannot be written
    Logger l(5);
    l.open(d / "q.log", 1000, false);
    l.setEnabled(true);
    l.setLineRotation(true, 2);
    l.message("one");
    l.message("two");
    l.message("three");  // rotation fails: the first two must stay
    std::string s = slurp(d / "q.log");
    EXPECT_NE(s.find("one"), std::string::npos);
    EXPECT_NE(s.find("two"), std::string::npos);
    EXPECT_NE(s.find("three"), std::string::npos);
}

// The previous run's log cannot be saved in an unwritable folder: it must not be truncated.
TEST(Logger, FailedSaveAtOpenKeepsPreviousLog) {
    TempDir d;
    const std::string dir = d / "ro";
    fs::create_directory(dir);
    spit(dir + "/q.log", "precious\n");
    fs::permissions(dir + "/q.log", fs::perms::all);
    fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                             fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(d.path(), fs::perms::all);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // root ignores permission bits: act as an ordinary user in the child
        if (geteuid() == 0 && setuid(65534) != 0) _exit(3);
        if (access(dir.c_str(), W_OK) == 0) _exit(4);
        Logger l(6);
        l.open(dir + "/q.log", 1000, true);
        l.setEnabled(true);
        l.message("after");
        _exit(0);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    fs::permissions(dir, fs::perms::owner_all);
    ASSERT_TRUE(WIFEXITED(st));
    if (WEXITSTATUS(st) == 4) GTEST_SKIP() << "folder stays writable for this user";
    ASSERT_EQ(WEXITSTATUS(st), 0);
    std::string s = slurp(dir + "/q.log");
    EXPECT_NE(s.find("precious"), std::string::npos);
    EXPECT_NE(s.find("after"), std::string::npos);
}

TEST(LogStream, TagsSelectKindAndEndWritesOnce) {
    TempDir d;
    Logger* l = getLogger(0);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(getLogger(1), nullptr);
    l->setDebug(true);
    l->open(d / "lib", 1000, false);
    l->setEnabled(true);
    theLog << logError << "rawPdf: bad " << 42 << logEnd;
    theLog << logEnd;  // nothing collected: nothing written, kind unchanged
    EXPECT_EQ(theLog.pendingKind(), 0);
    theLog << "no selector" << logEnd;
    theLog << logMessage << "m" << logEnd;
    theLog << logDebug << "d" << logEnd;
    l->flush();
    std::string s = slurp(d / "lib.log");
    EXPECT_EQ(testutil::countLines(s), 4u);
    EXPECT_NE(s.find("   ERROR rawPdf: bad 42\n"), std::string::npos);
    EXPECT_NE(s.find("   ERROR no selector\n"), std::string::npos);
    EXPECT_NE(s.find(" MESSAGE m\n"), std::string::npos);
    EXPECT_NE(s.find("   DEBUG d\n"), std::string::npos);
    l->setDebug(false);
    l->setEnabled(false);
}

TEST(Logger, DebugEntriesOnlyWhenAskedFor) {
    TempDir d;
    Logger l(8);
    l.open(d / "q.log", 1000, false);
    l.setEnabled(true);
    l.debug("hidden");
    l.message("shown");
    l.flush();
    const std::string s = slurp(d / "q.log");
    EXPECT_EQ(s.find("hidden"), std::string::npos) << s;
    EXPECT_NE(s.find("shown"), std::string::npos) << s;
}

// The copies of earlier runs and of line rotation are bounded: the newest stay.
TEST(Logger, KeepsOnlyTheNewestCopies) {
    TempDir d;
    for (int run = 0; run < 6; ++run) {
        Logger l(9);
        l.keepCopies(3);
        l.open(d / "q.log", 1000, true);
        l.setEnabled(true);
        l.setLineRotation(true, 2);
        for (int i = 0; i < 5; ++i) l.message("run " + std::to_string(run) + " entry " + std::to_string(i));
    }
    spit(d / "other_1.log", "another log's copy");
    std::vector<std::string> copies;
    for (auto& e : fs::directory_iterator(d.path()))
        if (e.path().filename().string().rfind("q_", 0) == 0) copies.push_back(slurp(e.path().string()));
    EXPECT_EQ(copies.size(), 3u);
    // The last run's two line-rotation copies and the newest copy of the run before.
    size_t last = 0;
    for (const std::string& c : copies) {
        if (c.find("run 5") != std::string::npos) ++last;
        else EXPECT_NE(c.find("run 4"), std::string::npos) << "an old copy stayed: " << c;
    }
    EXPECT_EQ(last, 2u);
    EXPECT_TRUE(fs::exists(d / "other_1.log"));
    EXPECT_NE(slurp(d / "q.log").find("run 5 entry 4"), std::string::npos);
}

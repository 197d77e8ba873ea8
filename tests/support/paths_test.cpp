#include "support/Paths.h"
#include "common/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

using namespace Tarvik;
using testutil::TempDir;
namespace fs = std::filesystem;

TEST(Paths, JoinPath) {
    struct Case { const char* a; const char* b; const char* r; } cases[] = {
        {"/A", "/B", "/A/B"},   {"/A/", "B/", "/A/B/"}, {"", "B", "B"},
        {"/A", "", "/A/"},      {"/A", "//B", "/A//B"}, {"C:\\A", "\\B", "C:\\A/B"},
    };
    for (const auto& c : cases) EXPECT_EQ(joinPath(c.a, c.b), c.r) << c.a << " + " << c.b;
}

TEST(Paths, RegistryBuildsFoldersBelowAppData) {
    TempDir d;
    setenv("APPDATA", d.path().c_str(), 1);
    Paths& p = Paths::instance();
    p.setAppFolder("Quillmark");
    EXPECT_EQ(p.getPath(42, true), "");
    EXPECT_FALSE(fs::exists(d / "Tarvik GmbH"));
    p.registerPath(0, "Other/");
    p.registerPath(0, "Log/");
    std::string got = p.getPath(0, true);
    EXPECT_EQ(got, d.path() + "/Tarvik GmbH/Quillmark/Log/");
    EXPECT_TRUE(fs::is_directory(got));
    EXPECT_FALSE(fs::exists(d / "Tarvik GmbH/Quillmark/Other"));
    unsetenv("APPDATA");
}

TEST(Paths, XdgDataHomeWhenAppDataUnset) {
    TempDir d;
    unsetenv("APPDATA");
    setenv("XDG_DATA_HOME", d.path().c_str(), 1);
    Paths::instance().setAppFolder("Quillmark");
    EXPECT_EQ(Paths::instance().userDataFolder(), d.path() + "/Tarvik GmbH");
    unsetenv("XDG_DATA_HOME");
}

TEST(Paths, CreateDirectories) {
    TempDir d;
    EXPECT_TRUE(createDirectories(d / "a/b/c/"));
    EXPECT_TRUE(fs::is_directory(d / "a/b/c"));
    EXPECT_TRUE(createDirectories(d / "a/b"));  // exists already
    testutil::spit(d / "file", "x");
    EXPECT_FALSE(createDirectories(d / "file/sub"));
    EXPECT_FALSE(createDirectories(""));
}

TEST(Paths, ReadAndWriteWholeFiles) {
    TempDir d;
    std::vector<unsigned char> data{0, 1, 2, 0xff, '\r', '\n', 0};
    EXPECT_TRUE(writeFile(d / "f.bin", data));
    std::vector<unsigned char> back{9, 9};
    EXPECT_TRUE(readFile(d / "f.bin", back));
    EXPECT_EQ(back, data);
    EXPECT_TRUE(fileExists(d / "f.bin"));

    EXPECT_TRUE(writeFile(d / "empty", {}));
    EXPECT_TRUE(readFile(d / "empty", back));
    EXPECT_TRUE(back.empty());

    EXPECT_FALSE(writeFile(d / "missing/f.bin", data));
    EXPECT_FALSE(fs::exists(d / "missing"));
    std::vector<unsigned char> keep{7};
    EXPECT_FALSE(readFile(d / "nope", keep));
    EXPECT_EQ(keep, std::vector<unsigned char>{7});
    EXPECT_FALSE(fileExists(d / "nope"));
}

TEST(Paths, ReadFailuresNeverYieldPartialData) {
    TempDir d;
    std::vector<unsigned char> keep{7};
    EXPECT_FALSE(readFile(d.path(), keep));  // a folder is not a file
    EXPECT_EQ(keep, std::vector<unsigned char>{7});
    if (access("/dev/full", W_OK) == 0) {
        std::vector<unsigned char> big(1 << 16, 'x');
        EXPECT_FALSE(writeFile("/dev/full", big));  // device out of space
    }
}

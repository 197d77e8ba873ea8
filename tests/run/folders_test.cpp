#include "common/TempDir.h"
#include "run/Folders.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

using Tarvik::run::FolderListing;
using Tarvik::run::PdfsInFolder;
using testutil::TempDir;

// One folder, listed the way the command line and the window list it.
TEST(FolderListingTest, CommandLineAndWindowRules) {
    TempDir dir;
    for (const char* name : {"a.pdf", "B.PDF", ".hidden.pdf", "x_signed.pdf", "Y_SIGNED.PDF", "notes.txt", "pdf", "c.pdf.txt"})
        std::ofstream(dir / name) << "%PDF-1.4\n";
    std::filesystem::create_directory(dir / "folder.pdf");
    auto names = [&](const std::vector<std::string>& paths) {
        std::vector<std::string> out;
        for (const std::string& p : paths) out.push_back(std::filesystem::path(p).filename().string());
        return out;
    };

    int skipped = -1;
    EXPECT_EQ(names(PdfsInFolder(dir.path(), {}, &skipped)),
              (std::vector<std::string>{"B.PDF", "Y_SIGNED.PDF", "a.pdf", "x_signed.pdf"}));
    EXPECT_EQ(skipped, 0);
    EXPECT_EQ(names(PdfsInFolder(dir.path(), FolderListing{true, true}, &skipped)),
              (std::vector<std::string>{".hidden.pdf", "B.PDF", "a.pdf"}));
    EXPECT_EQ(skipped, 2);
    EXPECT_TRUE(PdfsInFolder(dir / "missing").empty());
}

} // namespace

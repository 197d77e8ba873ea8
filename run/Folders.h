#pragma once
// The program's folders: the maker's shared folder, the activity logs, the trusted-CA file,
// the middleware registration and the library log. Shared by the window and the headless signer.

#include <ctime>
#include <string>
#include <vector>

namespace Tarvik { namespace run {

// Shared folder of the maker: $ALLUSERSPROFILE (else the XDG data home) + "/Tarvik GmbH",
// extended by APPDATA's last component on old profile layouts. Created when missing.
std::string GetCompanyDir();
std::string GetAppDataDir();   // company folder + "/q.seal Quillmark"
std::string GetLogDir();       // application data folder + "/Logs"
std::string GetLogFileName();  // activity log named after the program's start time

// Deletes entries of the activity log folder older than 20 whole days.
bool RemoveOldLogs(std::time_t now = std::time(nullptr));

// Makes sure the company folder holds CAs.pem (copied from the program's folder
// when missing) and returns its path.
std::string ProvideTrustedCAs();

// Stand-in for the card middleware's registration key below the machine-wide root.
std::string SigCertKeyFolder();

// A file beside target, private until it is complete (descriptor, its name in temp); -1
// when the folder takes no file.
int createBeside(const std::string& target, std::string& temp);
// The file takes the target's name once it is flushed to disk, so no half-written file
// ever stands under that name. 0, or the errno of the step that failed; fd is closed.
int commitBeside(int& fd, const std::string& temp, const std::string& target);
// Where a target lands: the real path of its folder and its name.
std::string sameFileKey(const std::string& target);

// How a folder is searched for documents. The window takes hidden files too and leaves out
// our own signed copies (signing one again would give "*_signed_signed.pdf").
struct FolderListing {
    bool hidden = false;
    bool skipSignedCopies = false;
};
// The PDFs directly in a folder (".pdf" in any case, no subfolders), in name order;
// skipped counts the signed copies left out.
std::vector<std::string> PdfsInFolder(const std::string& folder, FolderListing how = {}, int* skipped = nullptr);
// "*_signed.pdf" in any case: the name our signed copies get.
bool IsSignedCopyName(const std::string& name);

// Folder of the library log, configured by start-up. At most keptCopies of its rotated copies
// stay ("Anzahl der Logfiles"; -1 keeps none); debug entries only with QUILLMARK_DEBUG set.
void ConfigureLibraryLog(int keptCopies = 10);

}} // namespace Tarvik::run

#include "run/CommandLine.h"

#include "run/SigningRun.h"
#include "support/Format.h"
#include "support/Messages.h"
#include "support/Paths.h"

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace Tarvik { namespace run {

int UsageError(const char* command, const std::string& text) {
    std::fprintf(stderr, "quillmark-cli: %s\n", text.c_str());
    const std::string help = *command ? std::string("quillmark-cli ") + command + " --help" : "quillmark-cli --help";
    std::fprintf(stderr, tr("\xE2\x80\x9E%s\xE2\x80\x9C zeigt die Optionen.\n"), help.c_str());
    return kUsageStatus;
}

bool NumberOption(Arguments& args, const char* command, const std::string& option, long lo, long hi, long& out) {
    std::string given;
    if (args.number(out, lo, hi, given)) return true;
    if (given.empty())
        UsageError(command, fmt(tr("%s braucht eine Zahl von %ld bis %ld"), option.c_str(), lo, hi));
    else
        UsageError(command, fmt(tr("%s: \xE2\x80\x9E%s\xE2\x80\x9C liegt nicht im Bereich %ld bis %ld"),
                                option.c_str(), given.c_str(), lo, hi));
    return false;
}

bool CollectDocuments(const std::vector<std::string>& inputs, const FolderListing& how, std::vector<std::string>& documents) {
    bool ok = true;
    for (std::string in : inputs) {
        while (in.size() > 1 && in.back() == '/') in.pop_back();
        if (isDirectory(in)) {
            int skipped = 0;
            const std::vector<std::string> found = PdfsInFolder(in, how, &skipped);
            if (skipped > 0)
                std::fprintf(stderr, trn("quillmark-cli: %s: %d signierte Kopie (*_signed.pdf) ausgelassen "
                                         "(--include-signed nimmt sie auf)\n",
                                         "quillmark-cli: %s: %d signierte Kopien (*_signed.pdf) ausgelassen "
                                         "(--include-signed nimmt sie auf)\n",
                                         static_cast<unsigned long>(skipped)),
                             in.c_str(), skipped);
            else if (found.empty())
                std::fprintf(stderr, tr("quillmark-cli: %s: keine PDF-Dokumente in diesem Ordner\n"), in.c_str());
            documents.insert(documents.end(), found.begin(), found.end());
            continue;
        }
        struct stat st;
        if (stat(in.c_str(), &st) != 0) {
            std::fprintf(stderr, tr("quillmark-cli: %s: Datei nicht gefunden\n"), in.c_str());
            ok = false;
        } else if (access(in.c_str(), R_OK) != 0) {
            std::fprintf(stderr, tr("quillmark-cli: %s: Datei nicht lesbar (keine Berechtigung)\n"), in.c_str());
            ok = false;
        } else if (!HasPdfExtension(in)) {
            std::fprintf(stderr, tr("quillmark-cli: %s: keine PDF-Datei (der Name endet nicht auf .pdf)\n"), in.c_str());
            ok = false;
        } else {
            documents.push_back(in);
        }
    }
    return ok;
}

}} // namespace Tarvik::run

#include "support/Messages.h"

#include <climits>
#include <clocale>
#include <cstdlib>
#include <dlfcn.h>
#include <libintl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#ifndef QUILL_LOCALE_FROM_PROGRAM
#define QUILL_LOCALE_FROM_PROGRAM "../../../share/locale"
#endif

namespace Tarvik {
namespace {

const char* const kDomain = "quillmark";

bool hasCatalogues(const std::string& dir) {
    struct stat st;
    return stat((dir + "/en/LC_MESSAGES/quillmark.mo").c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// The folders of the binary holding this code (the card module inside a program, or the
// program) and of the program, links resolved: the program may be started through one.
std::vector<std::string> binaryFolders() {
    std::vector<std::string> out;
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&hasCatalogues), &info) != 0 && info.dli_fname) {
        if (char* real = realpath(info.dli_fname, nullptr)) {
            out.push_back(folderOf(real));
            std::free(real);
        }
    }
    char exe[4096];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) out.push_back(folderOf(std::string(exe, static_cast<size_t>(n))));
    return out;
}

// The build tree keeps the catalogues beside the programs (bin/locale, also for bin/card-faults);
// an installed program finds them below its prefix, where the C library looks by default too.
void bindCatalogue() {
    for (const std::string& here : binaryFolders()) {
        if (here.empty()) continue;
        for (const char* rel : {"/locale", "/../locale", "/" QUILL_LOCALE_FROM_PROGRAM}) {
            const std::string dir = here + rel;
            if (hasCatalogues(dir)) {
                bindtextdomain(kDomain, dir.c_str());
                bind_textdomain_codeset(kDomain, "UTF-8");
                return;
            }
        }
    }
    bind_textdomain_codeset(kDomain, "UTF-8");
}

void ensureBound() {
    static std::once_flag once;
    std::call_once(once, bindCatalogue);
}

} // namespace

const char* tr(const char* msgid) {
    ensureBound();
    return dgettext(kDomain, msgid);
}

const char* trn(const char* singular, const char* plural, unsigned long n) {
    ensureBound();
    return dngettext(kDomain, singular, plural, n);
}

void useLocaleLanguage() {
    std::setlocale(LC_MESSAGES, "");
    ensureBound();
}

void useLanguage(const std::string& language) {
    bool plain = !language.empty() && language.size() <= 16;
    for (const char c : language) plain = plain && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_');
    // gettext heeds LANGUAGE under any locale but "C"; C.UTF-8 is always there and keeps numbers as C.
    if (!std::setlocale(LC_MESSAGES, "C.UTF-8")) std::setlocale(LC_MESSAGES, "");
    setenv("LANGUAGE", plain ? language.c_str() : "de", 1);
    ensureBound();
    (void)messageLanguage();  // the first lookup maps the catalogue
}

std::string messageLanguage() {
    // Each catalogue names its own language in its entry for "de".
    // TRANSLATORS: the language of this catalogue.
    const char* probe = N_("de");
    const char* now = tr(probe);
    return now == probe ? std::string("de") : std::string(now);
}

} // namespace Tarvik

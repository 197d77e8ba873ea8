#include "platform/wx/Desktop.h"

#include "platform/Platform.h"

#include <wx/filename.h>
#include <wx/textfile.h>
#include <wx/tokenzr.h>
#include <wx/utils.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <map>

namespace Tarvik { namespace platform {

namespace {

wxString envOr(const char* name, const wxString& fallback) {
    const std::string v = getEnv(name);
    return (!v.empty() && v[0] == '/') ? wxString::FromUTF8(v) : fallback;
}

wxString home() { return wxString::FromUTF8(getEnv("HOME")); }

std::vector<wxString> splitDirs(const std::string& value, const char* fallback) {
    std::vector<wxString> dirs;
    wxStringTokenizer tok(wxString::FromUTF8(value.empty() ? fallback : value), ":");
    while (tok.HasMoreTokens()) {
        const wxString d = tok.GetNextToken();
        if (d.StartsWith("/")) dirs.push_back(d);
    }
    return dirs;
}

// XDG data folders, most important first.
std::vector<wxString> dataDirs() {
    std::vector<wxString> dirs{envOr("XDG_DATA_HOME", home() + "/.local/share")};
    for (const wxString& d : splitDirs(getEnv("XDG_DATA_DIRS"), "/usr/local/share:/usr/share")) dirs.push_back(d);
    return dirs;
}

std::vector<wxString> configDirs() {
    std::vector<wxString> dirs{envOr("XDG_CONFIG_HOME", home() + "/.config")};
    for (const wxString& d : splitDirs(getEnv("XDG_CONFIG_DIRS"), "/etc/xdg")) dirs.push_back(d);
    return dirs;
}

bool readLines(const wxString& path, std::vector<wxString>& lines) {
    if (!wxFileName::FileExists(path)) return false;
    wxTextFile f;
    if (!f.Open(path, wxConvUTF8)) return false;
    for (wxString l = f.GetFirstLine(); !f.Eof(); l = f.GetNextLine()) lines.push_back(l);
    if (f.GetLineCount() > 0) lines.push_back(f.GetLastLine());
    return true;
}

// Key/value pairs of one [group] of a desktop-style file.
std::map<wxString, wxString> readGroup(const wxString& path, const wxString& group) {
    std::map<wxString, wxString> values;
    std::vector<wxString> lines;
    if (!readLines(path, lines)) return values;
    bool in = false;
    for (wxString l : lines) {
        l.Trim(false).Trim(true);
        if (l.empty() || l[0] == '#') continue;
        if (l[0] == '[') {
            in = l == "[" + group + "]";
            continue;
        }
        if (!in) continue;
        const int eq = l.Find('=');
        if (eq == wxNOT_FOUND) continue;
        wxString key = l.Left(eq), value = l.Mid(eq + 1);
        key.Trim(true);
        value.Trim(false);
        if (!values.count(key)) values[key] = value;
    }
    return values;
}

std::vector<wxString> splitList(const wxString& value) {
    std::vector<wxString> items;
    wxStringTokenizer tok(value, ";");
    while (tok.HasMoreTokens()) {
        wxString t = tok.GetNextToken();
        t.Trim(true).Trim(false);
        if (!t.empty()) items.push_back(t);
    }
    return items;
}

wxString findDesktopEntry(const wxString& id) {
    if (id.Contains("/")) return wxString();
    for (const wxString& d : dataDirs()) {
        const wxString p = d + "/applications/" + id;
        if (wxFileName::FileExists(p)) return p;
    }
    return wxString();
}

// Unescapes a desktop-entry string value (\s, \n, \t, \r, \\).
wxString unescapeValue(const wxString& v) {
    wxString out;
    for (size_t i = 0; i < v.length(); ++i) {
        if (v[i] == '\\' && i + 1 < v.length()) {
            const wxUniChar c = v[++i];
            if (c == 's') out += ' ';
            else if (c == 'n') out += '\n';
            else if (c == 't') out += '\t';
            else if (c == 'r') out += '\r';
            else if (c == '\\') out += '\\';
            else { out += '\\'; out += c; }
        } else {
            out += v[i];
        }
    }
    return out;
}

// True when the entry's id or its program is one of passOver (by name, path or the file it resolves to).
bool passedOver(const wxString& entryPath, const wxString& program, const std::vector<wxString>& passOver) {
    const wxString id = entryPath.AfterLast('/');
    const wxString name = program.AfterLast('/');
    const wxString real = wxFileName(program).IsAbsolute() ? wxFileName(program).GetAbsolutePath() : wxString();
    for (const wxString& p : passOver) {
        if (p.empty()) continue;
        if (p == id || p == name || p == program) return true;
        if (!real.empty() && wxFileName(p).IsAbsolute() && wxFileName(p).SameAs(wxFileName(real))) return true;
    }
    return false;
}

// The argument vector of a desktop entry for `file`, empty when unusable or passed over.
std::vector<wxString> commandOfEntry(const wxString& entryPath, const wxString& mimeType, const wxString& file,
                                     bool mustList, const std::vector<wxString>& passOver) {
    auto e = readGroup(entryPath, "Desktop Entry");
    if (e["Hidden"] == "true" || (e.count("Type") && e["Type"] != "Application") || e["Exec"].empty())
        return {};
    if (mustList) {
        bool listed = false;
        for (const wxString& m : splitList(e["MimeType"])) listed = listed || m.IsSameAs(mimeType, false);
        if (!listed) return {};
    }
    std::vector<wxString> argv = ExpandExec(unescapeValue(e["Exec"]), file, e["Name"], entryPath);
    if (!argv.empty() && passedOver(entryPath, argv.front(), passOver)) return {};
    return argv;
}

} // namespace

wxString MimeTypeForExtension(const wxString& ext) {
    const wxString wanted = "*." + ext.Lower();
    for (const wxString& d : dataDirs()) {
        // globs2: "weight:type:glob[:flags]", the highest weight wins.
        std::vector<wxString> lines;
        if (readLines(d + "/mime/globs2", lines)) {
            long best = -1;
            wxString type;
            for (const wxString& l : lines) {
                if (l.StartsWith("#")) continue;
                wxArrayString f = wxStringTokenize(l, ":", wxTOKEN_RET_EMPTY_ALL);
                long weight = 0;
                if (f.size() >= 3 && f[2].Lower() == wanted && f[0].ToLong(&weight) && weight > best) {
                    best = weight;
                    type = f[1];
                }
            }
            if (!type.empty()) return type;
            continue;
        }
        lines.clear();
        if (readLines(d + "/mime/globs", lines)) {
            for (const wxString& l : lines) {
                if (l.StartsWith("#")) continue;
                if (l.AfterFirst(':').Lower() == wanted) return l.BeforeFirst(':');
            }
        }
    }
    return wxString();
}

std::vector<wxString> OpenCommandFor(const wxString& mimeType, const wxString& file,
                                     const std::vector<wxString>& passOver) {
    if (mimeType.empty()) return {};
    // Default applications of mimeapps.list (and the older defaults.list).
    std::vector<wxString> lists;
    for (const wxString& d : configDirs()) lists.push_back(d + "/mimeapps.list");
    for (const wxString& d : dataDirs()) {
        lists.push_back(d + "/applications/mimeapps.list");
        lists.push_back(d + "/applications/defaults.list");
    }
    for (const wxString& list : lists) {
        auto defaults = readGroup(list, "Default Applications");
        for (const wxString& id : splitList(defaults[mimeType])) {
            const wxString entry = findDesktopEntry(id);
            if (entry.empty()) continue;
            auto argv = commandOfEntry(entry, mimeType, file, false, passOver);
            if (!argv.empty()) return argv;
        }
    }
    // Otherwise the first installed application that names the type.
    for (const wxString& d : dataDirs()) {
        const wxString appDir = d + "/applications";
        auto cache = readGroup(appDir + "/mimeinfo.cache", "MIME Cache");
        for (const wxString& id : splitList(cache[mimeType])) {
            const wxString entry = findDesktopEntry(id);
            if (entry.empty()) continue;
            auto argv = commandOfEntry(entry, mimeType, file, true, passOver);
            if (!argv.empty()) return argv;
        }
        DIR* dir = opendir(appDir.utf8_str());
        if (!dir) continue;
        std::vector<wxString> names;
        while (dirent* ent = readdir(dir)) {
            const wxString n = wxString::FromUTF8(ent->d_name);
            if (n.EndsWith(".desktop")) names.push_back(n);
        }
        closedir(dir);
        std::sort(names.begin(), names.end());
        for (const wxString& n : names) {
            auto argv = commandOfEntry(appDir + "/" + n, mimeType, file, true, passOver);
            if (!argv.empty()) return argv;
        }
    }
    return {};
}

std::vector<wxString> ExpandExec(const wxString& exec, const wxString& file, const wxString& name,
                                 const wxString& entryPath) {
    // Split by the quoting rules of desktop entries; a field code is kept as a marker.
    struct Arg {
        wxString text;
        bool fileCode = false;  // the argument is exactly one file field code
    };
    std::vector<Arg> args;
    wxString cur;
    bool inArg = false, quoted = false;
    bool sawFile = false;
    auto finish = [&]() {
        if (inArg) args.push_back({cur, false});
        cur.clear();
        inArg = false;
    };
    for (size_t i = 0; i < exec.length(); ++i) {
        const wxUniChar c = exec[i];
        if (quoted) {
            if (c == '"') {
                quoted = false;
            } else if (c == '\\' && i + 1 < exec.length()) {
                cur += exec[++i];
            } else {
                cur += c;
            }
            continue;
        }
        if (c == ' ' || c == '\t') {
            finish();
        } else if (c == '"') {
            quoted = true;
            inArg = true;
        } else if (c == '%' && i + 1 < exec.length()) {
            const wxUniChar code = exec[++i];
            inArg = true;
            if (code == '%') {
                cur += '%';
            } else if (code == 'f' || code == 'F' || code == 'u' || code == 'U') {
                // Marked here, filled after splitting, so the name is never split or interpreted.
                if (cur.empty() && (i + 1 == exec.length() || exec[i + 1] == ' ' || exec[i + 1] == '\t')) {
                    args.push_back({wxString(), true});
                    inArg = false;
                } else {
                    cur += file;
                }
                sawFile = true;
            } else if (code == 'c') {
                cur += name;
            } else if (code == 'k') {
                cur += entryPath;
            } else if (code == 'i') {
                if (cur.empty()) inArg = false;  // icon arguments are dropped
            } else if (cur.empty()) {
                inArg = false;  // deprecated codes expand to nothing
            }
        } else {
            cur += c;
            inArg = true;
        }
    }
    finish();
    std::vector<wxString> argv;
    for (const Arg& a : args) argv.push_back(a.fileCode ? file : a.text);
    if (argv.empty()) return argv;
    if (!sawFile) argv.push_back(file);
    return argv;
}

namespace {

// The program as the system would find it (a name through PATH); empty when there is none to run.
bool canRun(const wxString& program) {
    if (program.empty()) return false;
    if (program.Contains("/")) return access(program.fn_str(), X_OK) == 0;
    for (const wxString& dir : wxStringTokenize(wxString::FromUTF8(getEnv("PATH")), ":"))
        if (!dir.empty() && access((dir + "/" + program).fn_str(), X_OK) == 0) return true;
    return false;
}

} // namespace

bool StartDetached(const std::vector<wxString>& argv) {
    // wxExecute starts a child even for a program that does not exist.
    if (argv.empty() || !canRun(argv.front())) return false;
    std::vector<wxCharBuffer> bufs;
    for (const wxString& a : argv) bufs.push_back(a.fn_str());
    std::vector<const char*> ptrs;
    for (const wxCharBuffer& b : bufs) ptrs.push_back(b.data());
    ptrs.push_back(nullptr);
    return wxExecute(ptrs.data(), wxEXEC_ASYNC | wxEXEC_MAKE_GROUP_LEADER) != 0;
}

wxString BuildVersionString() {
#ifdef QUILL_VERSION
    const wxString version = QUILL_VERSION;
#else
    const wxString version;
#endif
    if (version.empty()) return wxString();
    long part[4] = {0, 0, 0, 0};
    wxArrayString pieces = wxStringTokenize(version, ".");
    for (size_t i = 0; i < pieces.size() && i < 4; ++i) pieces[i].ToLong(&part[i]);
    return wxString::Format("%hd.%hd.%hd.%hd", short(part[0]), short(part[1]), short(part[2]), short(part[3]));
}

}} // namespace Tarvik::platform

#include "platform/wx/Regional.h"

#include "platform/Platform.h"

#include <wx/strconv.h>

#include <langinfo.h>
#include <locale.h>

#include <cstring>
#include <set>

namespace Tarvik { namespace platform {

namespace {

struct LocaleParts {
    std::string language, country;
};

LocaleParts split(const std::string& name) {
    LocaleParts p;
    std::string s = name.substr(0, name.find_first_of(".@"));
    const size_t cut = s.find('_');
    p.language = s.substr(0, cut);
    if (cut != std::string::npos) p.country = s.substr(cut + 1);
    return p;
}

bool usable(const std::string& name) {
    return !name.empty() && name != "C" && name != "POSIX" && name.rfind("C.", 0) != 0;
}

// Asks the C library when the locale is installed; the text comes in the locale's code set.
wxString fromInstalledLocale(const std::string& name, int mask, nl_item item) {
    locale_t loc = newlocale(mask | LC_CTYPE_MASK, name.c_str(), static_cast<locale_t>(0));
    if (!loc) return wxString();
    const char* value = nl_langinfo_l(item, loc);
    const char* codeset = nl_langinfo_l(CODESET, loc);
    wxString text;
    if (value && *value) {
        wxCSConv conv(wxString::FromAscii(codeset ? codeset : "UTF-8"));
        text = wxString(value, conv);
        if (text.empty()) text = wxString::FromUTF8(value);
    }
    freelocale(loc);
    return text;
}

} // namespace

std::string LocaleNameFor(const char* categoryVariable) {
    for (const char* var : {"LC_ALL", categoryVariable, "LANG"}) {
        const std::string v = getEnv(var);
        if (!v.empty()) return v;
    }
    return std::string();
}

wxString CountryNameOf(const std::string& localeName) {
    if (!usable(localeName)) return wxString();
    // German names first, as the whole interface is German.
    static const struct { const char* code; const char* name; } names[] = {
        {"AT", "\xC3\x96sterreich"}, {"DE", "Deutschland"}, {"CH", "Schweiz"}, {"LI", "Liechtenstein"},
        {"LU", "Luxemburg"}, {"BE", "Belgien"}, {"IT", "Italien"}, {"NL", "Niederlande"},
        {"FR", "Frankreich"}, {"GB", "Vereinigtes K\xC3\xB6nigreich"}, {"US", "Vereinigte Staaten"},
        {"PL", "Polen"}, {"CZ", "Tschechien"}, {"SK", "Slowakei"}, {"HU", "Ungarn"}, {"SI", "Slowenien"},
        {"HR", "Kroatien"}, {"DK", "D\xC3\xA4nemark"}, {"SE", "Schweden"}, {"ES", "Spanien"},
    };
    const LocaleParts p = split(localeName);
    for (const auto& n : names)
        if (p.country == n.code) return wxString::FromUTF8(n.name);
#ifdef _NL_ADDRESS_COUNTRY_NAME
    return fromInstalledLocale(localeName, LC_ADDRESS_MASK, _NL_ADDRESS_COUNTRY_NAME);
#else
    return wxString();
#endif
}

wxString DecimalSeparatorOf(const std::string& localeName) {
    if (!usable(localeName)) return wxString();
    const wxString installed = fromInstalledLocale(localeName, LC_NUMERIC_MASK, RADIXCHAR);
    if (!installed.empty()) return installed;
    // Locales that are not installed: the common conventions.
    const LocaleParts p = split(localeName);
    if ((p.language == "de" || p.language == "it") && (p.country == "CH" || p.country == "LI")) return ".";
    static const std::set<std::string> comma = {
        "de", "fr", "it", "es", "pt", "nl", "sv", "da", "fi", "nb", "nn", "no", "pl", "cs", "sk", "hu",
        "ru", "uk", "tr", "el", "ro", "bg", "hr", "sl", "sr", "et", "lv", "lt", "ca", "eu", "gl", "is",
        "id", "vi"};
    if (comma.count(p.language)) return ",";
    static const std::set<std::string> point = {"en", "ja", "zh", "ko", "he", "th", "hi", "ga", "mt", "ms"};
    if (point.count(p.language)) return ".";
    return wxString();
}

wxString RegionalCountry() {
    std::string name = LocaleNameFor("LC_ADDRESS");
    return CountryNameOf(name);
}

wxString RegionalDecimal() { return DecimalSeparatorOf(LocaleNameFor("LC_NUMERIC")); }

}} // namespace Tarvik::platform

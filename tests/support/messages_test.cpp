// The catalogue of the build tree is found and answers in the locale's language; German
// (the sources' texts) everywhere else.
#include "support/Messages.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>

namespace {

struct LanguageCase {
    const char* language;  // LANGUAGE, or nullptr for unset
    const char* expected;
};

TEST(Messages, TheLocaleChoosesTheLanguageGermanByDefault) {
    // C.UTF-8 is always there; LANGUAGE then names the catalogue as a locale of that language would.
    const LanguageCase cases[] = {{nullptr, "de"}, {"en", "en"}, {"en_GB:de", "en"}, {"fr", "de"}, {"de", "de"}};
    for (const LanguageCase& c : cases) {
        setenv("LC_ALL", "C.UTF-8", 1);
        if (c.language) setenv("LANGUAGE", c.language, 1); else unsetenv("LANGUAGE");
        Tarvik::useLocaleLanguage();
        EXPECT_EQ(Tarvik::messageLanguage(), c.expected) << (c.language ? c.language : "(unset)");
    }
    setenv("LANGUAGE", "en", 1);
    Tarvik::useLocaleLanguage();
    EXPECT_STREQ(Tarvik::trn("%lu Dokument", "%lu Dokumente", 1), "%lu Dokument") << "not in the catalogue: the German text";
    unsetenv("LANGUAGE");
    unsetenv("LC_ALL");
    std::setlocale(LC_MESSAGES, "C");
    EXPECT_EQ(Tarvik::messageLanguage(), "de") << "the C locale speaks German";
}

} // namespace

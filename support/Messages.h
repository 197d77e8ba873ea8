#pragma once
// The program's texts for people, through one GNU gettext catalogue (text domain "quillmark").
// The texts in the sources are the German ones, so German is what a run speaks unless the
// locale asks for a language the catalogue has (English: po/en.po).
//   std::printf(tr("%zu Dokumente signiert\n"), n);
//   fmt(trn("%zu Dokument signiert", "%zu Dokumente signiert", n), n);
// Every layer and the card module use it; nothing here needs a setlocale of its own.

#include <string>

namespace Tarvik {

// The text in the run's language. Safe from any thread; the result lives as long as the process.
const char* tr(const char* msgid) __attribute__((format_arg(1)));
// The form of a text that fits the number n (German: n == 1 singular).
const char* trn(const char* singular, const char* plural, unsigned long n)
    __attribute__((format_arg(1), format_arg(2)));

// A program's start: takes the language of the user's locale (LC_MESSAGES only, so numbers
// stay in the C locale). A program that sets its whole locale itself needs not call it.
void useLocaleLanguage();

// A helper process's start: speaks `language` ("de" or a catalogue's, as messageLanguage() of
// the process that started it says) whatever its locale, with the catalogue read at once, so
// the texts stay at hand after the process has given up its files.
void useLanguage(const std::string& language);

// The language the texts are in now: "de" or a catalogue's language ("en").
std::string messageLanguage();

} // namespace Tarvik

// Marks a text for the catalogue where it is translated later (tables of texts).
#define N_(text) text

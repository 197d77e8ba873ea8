#pragma once
// Regional values of the user's locale (country name, decimal separator).

#include <wx/string.h>

#include <string>

namespace Tarvik { namespace platform {

// Locale name that governs a category, by POSIX precedence: LC_ALL, then the
// category's own variable (e.g. "LC_NUMERIC"), then LANG.
std::string LocaleNameFor(const char* categoryVariable);

// Country name of a locale such as "de_AT.UTF-8" ("Österreich"); empty when unknown.
wxString CountryNameOf(const std::string& localeName);
// Decimal separator of a locale ("," for de_AT); empty when unknown.
wxString DecimalSeparatorOf(const std::string& localeName);

// The user's values, read anew at every call; empty when they cannot be determined.
wxString RegionalCountry();
wxString RegionalDecimal();

}} // namespace Tarvik::platform

#pragma once
// The secure-format conversion before signing, through libpdf2pdf.

#include <string>

namespace Tarvik { namespace convert {

// Where libpdf2pdf would keep settings of its own.
extern const char* const kSettingsKey;

// Loads libpdf2pdf (beside the program) and sets it up; false when it cannot be used.
bool InitSecurePdf();

// Converts input into a new temporary file (system temp folder, name prefix "pdf") and
// returns its path; empty when the conversion failed (no temporary file is left then).
std::string ConvertToSecurePdf(const std::string& input, int dpi);
// Converts input into output (both paths); pdf2pdf's status, 0 when the copy is complete.
int ConvertSecurePdf(const std::string& input, const std::string& output, int dpi);

}} // namespace Tarvik::convert

#pragma once
// Renewing an archive: "quillmark-cli extend" adds, behind documents signed by anyone, the
// validation material their signatures and document timestamps still lack and a new
// document timestamp, in a new incremental update of a copy. The input stays as it is.

#include <functional>
#include <string>

namespace Tarvik { namespace run {

// "Vertrag_signed.pdf" -> "Vertrag_signed_extended.pdf".
std::string ExtendedNameFor(const std::string& fileName);

// "quillmark-cli extend [options] FILE|FOLDER...": 0 every document extended, 1 otherwise,
// 2 usage. defaultCaFile gives the trusted-CA file; usage is the help text.
int ExtendCommand(int argc, char** argv, const std::function<std::string()>& defaultCaFile, const char* usage);

}} // namespace Tarvik::run

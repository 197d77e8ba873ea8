#pragma once
// What the commands of quillmark-cli share: a usage error's two lines, the ranges of numeric
// options, and the documents named on the command line.

#include "run/Arguments.h"
#include "run/Folders.h"

#include <string>
#include <vector>

namespace Tarvik { namespace run {

// Exit status of a usage error and of an input that is no document: nothing was done.
constexpr int kUsageStatus = 2;

// "quillmark-cli: TEXT" and where the command's help is; returns kUsageStatus.
int UsageError(const char* command, const std::string& text);

// The next value of option as a number within lo..hi; false after printing the usage error
// that names the range.
bool NumberOption(Arguments& args, const char* command, const std::string& option, long lo, long hi, long& out);

// The PDFs named (as given) and those directly in the folders named. Each input that is missing
// or no PDF gets one line on standard error, and false is returned; a folder without PDFs,
// and the signed copies a listing leaves out, get a notice.
bool CollectDocuments(const std::vector<std::string>& inputs, const FolderListing& how, std::vector<std::string>& documents);

}} // namespace Tarvik::run

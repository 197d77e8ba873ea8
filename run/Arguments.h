#pragma once
// The arguments of a command, read one after another, with the values options take.

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

namespace Tarvik { namespace run {

class Arguments {
public:
    Arguments(int argc, char** argv) : argc(argc), argv(argv) {}
    // The next argument; false after the last.
    bool next(std::string& arg) { return value(arg); }
    // The value of the option just read: the next argument.
    bool value(std::string& out) {
        if (at >= argc) return false;
        out = argv[at++];
        return true;
    }
    // A decimal value within lo..hi; given keeps its text for the message.
    bool number(long& out, long lo, long hi, std::string& given) {
        if (!value(given)) return false;
        char* end = nullptr;
        errno = 0;
        out = std::strtol(given.c_str(), &end, 10);
        return !given.empty() && *end == '\0' && errno == 0 && out >= lo && out <= hi;
    }
    // Everything left (after "--"), as documents.
    void rest(std::vector<std::string>& out) {
        while (at < argc) out.push_back(argv[at++]);
    }

private:
    int argc;
    char** argv;
    int at = 0;
};

}} // namespace Tarvik::run

#pragma once
// Checks of a secure (image-only) copy with independent tools: poppler's pdfinfo and
// pdftotext, and pikepdf for what the file carries besides its page images.

#include "common/Process.h"

#include <cstdio>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace testutil {

// Page sizes as a reader sees them (rotation applied), in points, from pdfinfo.
inline std::vector<std::pair<double, double>> pageSizes(const std::string& file) {
    ProcessResult r = runProcess({"pdfinfo", "-f", "1", "-l", "100000", file});
    std::vector<std::pair<double, double>> sizes;
    std::istringstream lines(r.output);
    std::string line;
    while (std::getline(lines, line)) {
        int page = 0, rot = 0;
        double w = 0, h = 0;
        if (std::sscanf(line.c_str(), "Page %d size: %lf x %lf", &page, &w, &h) == 3) sizes.emplace_back(w, h);
        else if (std::sscanf(line.c_str(), "Page %d rot: %d", &page, &rot) == 2 && !sizes.empty() && rot % 180 != 0)
            std::swap(sizes.back().first, sizes.back().second);
    }
    return sizes;
}

// Words of the text layer.
inline size_t wordCount(const std::string& file) {
    ProcessResult r = runProcess({"pdftotext", "-q", file, "-"});
    std::istringstream words(r.output);
    size_t n = 0;
    std::string w;
    while (words >> w) ++n;
    return n;
}

// The lines of pdf_contents.py: "annot 0 /Widget /Sig", "fields 1", "script ...", "fonts 0" ...
inline std::vector<std::string> inspectPdf(const std::string& file) {
    ProcessResult r = runProcess({"/usr/bin/python3", QUILL_SOURCE_DIR "/tests/common/pdf_contents.py", file});
    std::vector<std::string> out;
    std::istringstream lines(r.output);
    std::string line;
    while (std::getline(lines, line)) out.push_back(line);
    if (r.status != 0) out.push_back("inspect failed: " + r.output);
    return out;
}

// Empty when a signed secure copy carries nothing but its page images and our one
// signature field; else what it carries.
inline std::string secureCopyExtras(const std::string& file) {
    std::string extras;
    for (const std::string& l : inspectPdf(file)) {
        if (l.rfind("pages ", 0) == 0 || l == "fields 1" || l == "field /Sig" || l == "fonts 0") continue;
        if (l.rfind("annot 0 /Widget /Sig", 0) == 0) continue;
        extras += l + "\n";
    }
    return extras;
}

} // namespace testutil

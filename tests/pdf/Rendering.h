#pragma once
// What viewers show: every page of a PDF rendered at low resolution by poppler,
// MuPDF and Ghostscript, so a signed copy can be compared pixel for pixel with
// its original in each of them.

#include "common/Process.h"
#include "common/TempDir.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace pdftest {

enum class Renderer { Poppler, MuPdf, Ghostscript };

inline const char* rendererName(Renderer r) {
    return r == Renderer::Poppler ? "poppler" : r == Renderer::MuPdf ? "MuPDF" : "Ghostscript";
}

// The pages as PPM images, in page order; empty when the renderer fails.
inline std::vector<std::string> renderPages(const std::string& pdf, Renderer with, std::string* output = nullptr) {
    testutil::TempDir d;
    testutil::spit(d / "in.pdf", pdf);
    std::vector<std::string> cmd;
    switch (with) {
    case Renderer::Poppler: cmd = {"pdftoppm", "-r", "24", d / "in.pdf", d / "page"}; break;
    case Renderer::MuPdf: cmd = {"mutool", "draw", "-q", "-r", "24", "-o", d / "page-%05d.ppm", d / "in.pdf"}; break;
    case Renderer::Ghostscript:
        cmd = {"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=ppmraw", "-r24",
               "-sOutputFile=" + (d / "page-%05d.ppm"), d / "in.pdf"};
        break;
    }
    testutil::ProcessResult r = testutil::runProcess(cmd);
    if (output) *output = r.output;
    // MuPDF reports a missing object with a failing status, yet draws the page as
    // a viewer shows it; whatever pages come out are compared.
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(d.path()))
        if (e.path().extension() == ".ppm") names.push_back(e.path().string());
    // Page numbers are zero-padded to one width, so names sort in page order.
    std::sort(names.begin(), names.end());
    std::vector<std::string> pages;
    for (const std::string& n : names) pages.push_back(testutil::slurp(n));
    return pages;
}

// Empty when both render to the same pixels on every page in every renderer, else what differs.
inline std::string sameRendering(const std::string& original, const std::string& copy) {
    for (Renderer with : {Renderer::Poppler, Renderer::MuPdf, Renderer::Ghostscript}) {
        const std::string who = std::string(rendererName(with)) + ": ";
        std::string outA, outB;
        const std::vector<std::string> a = renderPages(original, with, &outA), b = renderPages(copy, with, &outB);
        if (a.empty()) return who + "the original does not render: " + outA;
        if (b.empty()) return who + "the copy does not render: " + outB;
        if (a.size() != b.size())
            return who + "page count " + std::to_string(a.size()) + " became " + std::to_string(b.size());
        for (size_t i = 0; i < a.size(); ++i)
            if (a[i] != b[i]) return who + "page " + std::to_string(i + 1) + " renders differently";
    }
    return "";
}

} // namespace pdftest

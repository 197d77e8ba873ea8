#pragma once
// What poppler shows: every page of a PDF rendered at low resolution, so a
// signed copy can be compared pixel for pixel with its original.

#include "common/Process.h"
#include "common/TempDir.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace pdftest {

// The pages as PPM images, in page order; empty when pdftoppm fails.
inline std::vector<std::string> renderPages(const std::string& pdf, std::string* output = nullptr) {
    testutil::TempDir d;
    testutil::spit(d / "in.pdf", pdf);
    testutil::ProcessResult r = testutil::runProcess({"pdftoppm", "-r", "24", d / "in.pdf", d / "page"});
    if (output) *output = r.output;
    if (r.status != 0) return {};
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(d.path()))
        if (e.path().extension() == ".ppm") names.push_back(e.path().string());
    // Page numbers are zero-padded to one width, so names sort in page order.
    std::sort(names.begin(), names.end());
    std::vector<std::string> pages;
    for (const std::string& n : names) pages.push_back(testutil::slurp(n));
    return pages;
}

// Empty when both render to the same pixels on every page, else what differs.
inline std::string sameRendering(const std::string& original, const std::string& copy) {
    std::string outA, outB;
    const std::vector<std::string> a = renderPages(original, &outA), b = renderPages(copy, &outB);
    if (a.empty()) return "the original does not render: " + outA;
    if (b.empty()) return "the copy does not render: " + outB;
    if (a.size() != b.size())
        return "page count " + std::to_string(a.size()) + " became " + std::to_string(b.size());
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return "page " + std::to_string(i + 1) + " renders differently";
    return "";
}

} // namespace pdftest

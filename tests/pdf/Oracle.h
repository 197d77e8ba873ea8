#pragma once
// A second opinion on which objects a document holds: the engine's
// cross-reference table against qpdf's reading of the same bytes.

#include "common/Process.h"
#include "common/TempDir.h"
#include "pdf/RawPdf.h"

#include <cstdio>
#include <map>
#include <string>

namespace pdftest {

// Objects in use by number: "n OFFSET GEN" or "c STREAM INDEX".
inline std::map<long, std::string> qpdfObjects(const std::string& pdf) {
    testutil::TempDir d;
    testutil::spit(d / "f.pdf", pdf);
    testutil::ProcessResult r = testutil::runProcess({"qpdf", "--show-xref", d / "f.pdf"});
    std::map<long, std::string> out;
    size_t p = 0;
    while (p < r.output.size()) {
        size_t e = r.output.find('\n', p);
        if (e == std::string::npos) e = r.output.size();
        const std::string line = r.output.substr(p, e - p);
        long n, g, a, b;
        if (std::sscanf(line.c_str(), "%ld/%ld: uncompressed; offset = %ld", &n, &g, &a) == 3)
            out[n] = "n " + std::to_string(a) + " " + std::to_string(g);
        else if (std::sscanf(line.c_str(), "%ld/%ld: compressed; stream = %ld, index = %ld", &n, &g, &a, &b) == 4)
            out[n] = "c " + std::to_string(a) + " " + std::to_string(b);
        p = e + 1;
    }
    return out;
}

inline std::map<long, std::string> engineObjects(const std::string& pdf) {
    std::unique_ptr<Tarvik::qseal::rawPdf> raw = Tarvik::qseal::rawPdf::borrow(
        "oracle", reinterpret_cast<const unsigned char*>(pdf.data()), pdf.size());
    std::map<long, std::string> out;
    if (raw->parseXref() != 0) return out;
    const auto& t = raw->entries();
    for (size_t i = 0; i < t.size(); ++i)
        if (t[i].type == 'n' || t[i].type == 'c')
            out[static_cast<long>(i)] = std::string(1, t[i].type) + " " + std::to_string(t[i].offset) + " " +
                                        std::to_string(t[i].generation);
    return out;
}

// Empty when both read the same objects from the same places, else the first difference.
inline std::string sameObjectsAsQpdf(const std::string& pdf) {
    const std::map<long, std::string> ours = engineObjects(pdf), theirs = qpdfObjects(pdf);
    for (const auto& [n, v] : ours) {
        auto it = theirs.find(n);
        if (it == theirs.end()) return "object " + std::to_string(n) + ": ours " + v + ", qpdf none";
        if (it->second != v) return "object " + std::to_string(n) + ": ours " + v + ", qpdf " + it->second;
    }
    for (const auto& [n, v] : theirs)
        if (!ours.count(n)) return "object " + std::to_string(n) + ": ours none, qpdf " + v;
    return "";
}

} // namespace pdftest

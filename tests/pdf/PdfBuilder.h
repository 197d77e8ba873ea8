#pragma once
// Small PDFs made in the tests: classic tables or cross-reference streams,
// optionally compressed with a PNG predictor, objects in object streams, and
// incremental updates on top of an existing file.

#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <zlib.h>

#include "common/TempDir.h"
#include "pdf/Records.h"
#include "support/Log.h"

namespace pdftest {

struct Obj {
    int num;
    std::string body;       // what stands between "N 0 obj\n" and "\nendobj"
    bool inObjStm = false;  // stored in an object stream (stream cross-reference only)
};

struct Layout {
    bool stream = false;     // cross-reference stream instead of a table
    bool flate = false;      // compress the stream rows
    bool predictor = false;  // PNG "Up" predictor 12 on the rows
    int w[3] = {1, 4, 2};
    std::string index;       // "/Index[...]" when not empty
    std::string trailer;     // extra trailer keys, e.g. "/Info 3 0 R"
    int root = 1;
};

inline std::string deflate(const std::string& in) {
    uLongf n = compressBound(in.size());
    std::string out(n, '\0');
    compress(reinterpret_cast<Bytef*>(&out[0]), &n, reinterpret_cast<const Bytef*>(in.data()), in.size());
    out.resize(n);
    return out;
}

inline std::string field(unsigned v, int w) {
    std::string s;
    for (int i = w - 1; i >= 0; --i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    return s;
}

inline std::string pngUp(const std::string& rows, int width) {
    std::string out;
    for (size_t r = 0; r * width < rows.size(); ++r) {
        out.push_back(2);
        for (int i = 0; i < width; ++i) {
            unsigned char cur = rows[r * width + i];
            unsigned char up = r ? static_cast<unsigned char>(rows[(r - 1) * width + i]) : 0;
            out.push_back(static_cast<char>(cur - up));
        }
    }
    return out;
}

inline int findStartxref(const std::string& pdf) {
    size_t p = pdf.rfind("startxref");
    return p == std::string::npos ? -1 : std::atoi(pdf.c_str() + p + 9);
}

// Appends objects and a cross-reference section to base (empty: a new file).
inline std::string build(const std::vector<Obj>& objs, const Layout& l, std::string base = std::string()) {
    int prev = base.empty() ? -1 : findStartxref(base);
    std::string pdf = base.empty() ? std::string("%PDF-1.5\n%\xE2\xE3\xCF\xD3\n") : base;
    int maxNum = 0;
    for (const Obj& o : objs) maxNum = std::max(maxNum, o.num);
    if (!base.empty()) {
        size_t sp = base.rfind("/Size ");
        if (sp != std::string::npos) maxNum = std::max(maxNum, std::atoi(base.c_str() + sp + 6) - 1);
    }
    // kind: 'n' offset, 'c' (stream, index)
    std::map<int, std::pair<char, std::pair<int, int>>> entries;
    std::vector<const Obj*> packed;
    for (const Obj& o : objs) {
        if (o.inObjStm && l.stream) { packed.push_back(&o); continue; }
        entries[o.num] = {'n', {static_cast<int>(pdf.size()), 0}};
        pdf += std::to_string(o.num) + " 0 obj\n" + o.body + "\nendobj\n";
    }
    if (!packed.empty()) {
        int stm = ++maxNum;
        std::string head, body;
        for (size_t i = 0; i < packed.size(); ++i) {
            head += std::to_string(packed[i]->num) + " " + std::to_string(body.size()) + " ";
            body += packed[i]->body + "\n";
            entries[packed[i]->num] = {'c', {stm, static_cast<int>(i)}};
        }
        std::string data = deflate(head + body);
        entries[stm] = {'n', {static_cast<int>(pdf.size()), 0}};
        pdf += std::to_string(stm) + " 0 obj\n<</Type/ObjStm/N " + std::to_string(packed.size()) + "/First " +
               std::to_string(head.size()) + "/Filter/FlateDecode/Length " + std::to_string(data.size()) +
               ">>\nstream\n" + data + "\nendstream\nendobj\n";
    }
    std::string prevKey = prev >= 0 ? "/Prev " + std::to_string(prev) : "";
    if (!l.stream) {
        int size = maxNum + 1;
        int x = static_cast<int>(pdf.size());
        pdf += "xref\n";
        if (base.empty()) {
            pdf += "0 " + std::to_string(size) + "\n";
            char line[32];
            for (int i = 0; i < size; ++i) {
                auto it = entries.find(i);
                if (it == entries.end()) std::snprintf(line, sizeof line, "%010d %05d f\r\n", 0, i ? 0 : 65535);
                else std::snprintf(line, sizeof line, "%010d %05d n\r\n", it->second.second.first, 0);
                pdf += line;
            }
        } else {
            char line[32];
            for (auto& [num, e] : entries) {
                pdf += std::to_string(num) + " 1\n";
                std::snprintf(line, sizeof line, "%010d %05d n\r\n", e.second.first, 0);
                pdf += line;
            }
        }
        pdf += "trailer\n<</Size " + std::to_string(size) + "/Root " + std::to_string(l.root) + " 0 R" + prevKey +
               l.trailer + ">>\nstartxref\n" + std::to_string(x) + "\n%%EOF\n";
        return pdf;
    }
    int xnum = ++maxNum;
    int x = static_cast<int>(pdf.size());
    entries[xnum] = {'n', {x, 0}};
    int size = xnum + 1;
    std::string rows;
    auto row = [&](int type, int a, int b) {
        rows += field(type, l.w[0]) + field(a, l.w[1]) + field(b, l.w[2]);
    };
    std::string index = l.index;
    if (index.empty() && !base.empty()) {
        index = "/Index[";
        for (auto& [num, e] : entries) index += std::to_string(num) + " 1 ";
        index += "]";
    }
    if (index.empty()) {
        for (int i = 0; i < size; ++i) {
            auto it = entries.find(i);
            if (it == entries.end()) row(0, 0, i ? 0 : 65535);
            else row(it->second.first == 'n' ? 1 : 2, it->second.second.first, it->second.second.second);
        }
    } else if (l.index.empty()) {
        for (auto& [num, e] : entries) row(e.first == 'n' ? 1 : 2, e.second.first, e.second.second);
    } else {
        // Caller-given /Index: rows for every listed number, free when unknown.
        const char* p = index.c_str() + 7;
        int first, count, used;
        while (std::sscanf(p, "%d %d%n", &first, &count, &used) == 2) {
            for (int i = first; i < first + count; ++i) {
                auto it = entries.find(i);
                if (it == entries.end()) row(0, 0, 0);
                else row(it->second.first == 'n' ? 1 : 2, it->second.second.first, it->second.second.second);
            }
            p += used;
        }
    }
    int width = l.w[0] + l.w[1] + l.w[2];
    std::string data = rows, filter;
    if (l.predictor) {
        data = pngUp(rows, width);
        filter = "/DecodeParms<</Columns " + std::to_string(width) + "/Predictor 12>>";
    }
    if (l.flate || l.predictor) {
        data = deflate(data);
        filter += "/Filter/FlateDecode";
    }
    pdf += std::to_string(xnum) + " 0 obj\n<</Type/XRef/Size " + std::to_string(size) + "/W[" +
           std::to_string(l.w[0]) + " " + std::to_string(l.w[1]) + " " + std::to_string(l.w[2]) + "]" + index +
           "/Root " + std::to_string(l.root) + " 0 R" + prevKey + l.trailer + filter + "/Length " +
           std::to_string(data.size()) + ">>\nstream\n" + data + "\nendstream\nendobj\nstartxref\n" +
           std::to_string(x) + "\n%%EOF\n";
    return pdf;
}

// A one-page document: catalog 1, pages 2, page 3, plus extra objects.
inline std::vector<Obj> onePage(const std::string& catalogExtra = "", const std::string& pageExtra = "") {
    return {{1, "<</Type/Catalog/Pages 2 0 R" + catalogExtra + ">>"},
            {2, "<</Type/Pages/Kids[3 0 R]/Count 1>>"},
            {3, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]" + pageExtra + ">>"}};
}

inline std::vector<unsigned char> bytes(const std::string& s) { return {s.begin(), s.end()}; }
inline std::string str(const std::vector<unsigned char>& v) { return {v.begin(), v.end()}; }

// Runs "qpdf --check" on the bytes; its exit status (0: no problems).
inline int qpdfCheck(const std::string& pdf) {
    testutil::TempDir d;
    testutil::spit(d / "f.pdf", pdf);
    std::string cmd = "qpdf --check '" + (d / "f.pdf") + "' >/dev/null 2>&1";
    int rc = std::system(cmd.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// The registry's own list is destroyed at exit; this keeps logger 0 reachable
// so the leak checker does not count it.
inline Tarvik::Logger* const keptLogger = Tarvik::getLogger(0);

// The library log of the test process, read back by the tests.
class LogCapture {
public:
    LogCapture() {
        static testutil::TempDir* dir = nullptr;
        static std::string file;
        if (!dir) {
            dir = new testutil::TempDir();
            file = *dir / "quillmark.log";
            Tarvik::Logger* l = Tarvik::getLogger(0);
            l->open(file, 1000000, false);
            l->setEnabled(true);
            l->setLineRotation(false, 1000000);
        }
        path = Tarvik::getLogger(0)->currentFileName();
        mark = testutil::slurp(path).size();
    }
    std::string text() const { return testutil::slurp(path).substr(mark); }
    std::vector<std::string> errors() const {
        std::vector<std::string> out;
        std::string t = text();
        size_t p = 0;
        while (p < t.size()) {
            size_t e = t.find('\n', p);
            if (e == std::string::npos) e = t.size();
            std::string line = t.substr(p, e - p);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            size_t k = line.find("        ERROR ");
            if (k != std::string::npos) out.push_back(line.substr(k + 14));
            p = e + 1;
        }
        return out;
    }

private:
    std::string path;
    size_t mark = 0;
};

} // namespace pdftest

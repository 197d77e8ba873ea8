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
    std::string body;       // what stands between "N G obj\n" and "\nendobj"
    bool inObjStm = false;  // stored in an object stream (stream cross-reference, or a hybrid file)
    int gen = 0;
};

struct Layout {
    bool stream = false;     // cross-reference stream instead of a table
    bool flate = false;      // compress the stream rows
    bool predictor = false;  // PNG "Up" predictor 12 on the rows
    int w[3] = {1, 4, 2};
    std::string index;       // "/Index[...]" when not empty
    std::string trailer;     // extra trailer keys, e.g. "/Info 3 0 R"
    int root = 1;
    int png = 2;             // PNG filter type of the rows with predictor; -1 cycles through all five
    int size = 0;            // a /Size other than the one the objects need
    bool hybrid = false;     // classic table with /XRefStm for the objects in object streams
    bool relist = false;     // the new stream section lists the base's own cross-reference stream
    bool indirectLength = false;  // stream lengths as references to number objects
    std::string tail;        // bytes after the end marker
    size_t padding = 0;      // zero bytes behind the stream's rows (more data than the rows need)
    bool hybridFree = false; // a hybrid table lists the objects in object streams as free
    // Rewrites an object stream's head ("num offset" pairs) before it is compressed.
    std::string (*objStmHead)(const std::string&) = nullptr;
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

// PNG prediction of rows of width bytes (one byte per pixel): type 0 None,
// 1 Sub, 2 Up, 3 Average, 4 Paeth; -1 takes row r's type as r % 5.
inline std::string png(const std::string& rows, int width, int type = 2) {
    std::string out;
    auto at = [&](size_t r, int i) -> int {
        return i < 0 ? 0 : static_cast<unsigned char>(rows[r * width + static_cast<size_t>(i)]);
    };
    for (size_t r = 0; r * width < rows.size(); ++r) {
        const int t = type < 0 ? static_cast<int>(r % 5) : type;
        out.push_back(static_cast<char>(t));
        for (int i = 0; i < width; ++i) {
            const int x = at(r, i), a = at(r, i - 1), b = r ? at(r - 1, i) : 0, c = r ? at(r - 1, i - 1) : 0;
            int pred = 0;
            if (t == 1) pred = a;
            if (t == 2) pred = b;
            if (t == 3) pred = (a + b) / 2;
            if (t == 4) {
                const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
                pred = (pa <= pb && pa <= pc) ? a : pb <= pc ? b : c;
            }
            out.push_back(static_cast<char>(x - pred));
        }
    }
    return out;
}
inline std::string pngUp(const std::string& rows, int width) { return png(rows, width, 2); }

inline std::string replaceOnce(std::string s, const std::string& from, const std::string& to) {
    size_t p = s.find(from);
    if (p != std::string::npos) s.replace(p, from.size(), to);
    return s;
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
    // An object holding a number, written with ten digits so it can be patched later.
    auto lengthObject = [&](int num) {
        entries[num] = {'n', {static_cast<int>(pdf.size()), 0}};
        pdf += std::to_string(num) + " 0 obj\n";
        size_t at = pdf.size();
        pdf += "0000000000\nendobj\n";
        return at;
    };
    auto patchLength = [&](size_t at, size_t n) {
        char digits[16];
        std::snprintf(digits, sizeof digits, "%010zu", n);
        pdf.replace(at, 10, digits);
    };
    for (const Obj& o : objs) {
        if (o.inObjStm && (l.stream || l.hybrid)) { packed.push_back(&o); continue; }
        entries[o.num] = {'n', {static_cast<int>(pdf.size()), o.gen}};
        pdf += std::to_string(o.num) + " " + std::to_string(o.gen) + " obj\n" + o.body + "\nendobj\n";
    }
    std::map<int, std::pair<int, int>> compressed;  // number -> (stream, index)
    if (!packed.empty()) {
        int stm = ++maxNum;
        std::string head, body;
        for (size_t i = 0; i < packed.size(); ++i) {
            head += std::to_string(packed[i]->num) + " " + std::to_string(body.size()) + " ";
            body += packed[i]->body + "\n";
            entries[packed[i]->num] = {'c', {stm, static_cast<int>(i)}};
            compressed[packed[i]->num] = {stm, static_cast<int>(i)};
        }
        if (l.objStmHead) head = l.objStmHead(head);
        std::string data = deflate(head + body);
        std::string length = std::to_string(data.size());
        size_t lengthAt = 0;
        if (l.indirectLength) {
            int ln = ++maxNum;
            length = std::to_string(ln) + " 0 R";
            lengthAt = lengthObject(ln);
            patchLength(lengthAt, data.size());
        }
        entries[stm] = {'n', {static_cast<int>(pdf.size()), 0}};
        pdf += std::to_string(stm) + " 0 obj\n<</Type/ObjStm/N " + std::to_string(packed.size()) + "/First " +
               std::to_string(head.size()) + "/Filter/FlateDecode/Length " + length +
               ">>\nstream\n" + data + "\nendstream\nendobj\n";
    }
    std::string prevKey = prev >= 0 ? "/Prev " + std::to_string(prev) : "";
    if (l.relist && prev >= 0) {
        // The base's own cross-reference stream, listed again as an object in use.
        int oldNum = std::atoi(base.c_str() + prev);
        entries[oldNum] = {'n', {prev, 0}};
    }
    if (!l.stream) {
        std::string hybridKey;
        if (l.hybrid && !compressed.empty()) {
            // The objects in object streams are free in the table and listed by a stream.
            int xs = ++maxNum;
            int at = static_cast<int>(pdf.size());
            std::string rows, index = "/Index[";
            for (auto& [num, c] : compressed) {
                rows += field(2, 1) + field(c.first, 2) + field(c.second, 1);
                index += std::to_string(num) + " 1 ";
            }
            entries[xs] = {'n', {at, 0}};
            pdf += std::to_string(xs) + " 0 obj\n<</Type/XRef/Size " + std::to_string(xs + 1) + "/W[1 2 1]" + index +
                   "]/Length " + std::to_string(rows.size()) + ">>\nstream\n" + rows + "\nendstream\nendobj\n";
            hybridKey = "/XRefStm " + std::to_string(at);
        }
        int size = l.size > 0 ? l.size : maxNum + 1;
        int x = static_cast<int>(pdf.size());
        pdf += "xref\n";
        if (base.empty()) {
            // Objects in object streams are left out of the table (a hybrid file's stream lists them).
            char line[32];
            for (int i = 0; i <= maxNum;) {
                int j = i;
                std::string lines;
                for (; j <= maxNum; ++j) {
                    auto it = entries.find(j);
                    if (it != entries.end() && it->second.first == 'c' && !l.hybridFree) break;
                    if (it == entries.end() || it->second.first == 'c') std::snprintf(line, sizeof line, "%010d %05d f\r\n", 0, j ? 0 : 65535);
                    else std::snprintf(line, sizeof line, "%010d %05d n\r\n", it->second.second.first, it->second.second.second);
                    lines += line;
                }
                if (j > i) pdf += std::to_string(i) + " " + std::to_string(j - i) + "\n" + lines;
                i = j + 1;
            }
        } else {
            char line[32];
            for (auto& [num, e] : entries) {
                pdf += std::to_string(num) + " 1\n";
                std::snprintf(line, sizeof line, "%010d %05d n\r\n", e.second.first, e.second.second);
                pdf += line;
            }
        }
        pdf += "trailer\n<</Size " + std::to_string(size) + "/Root " + std::to_string(l.root) + " 0 R" + prevKey +
               hybridKey + l.trailer + ">>\nstartxref\n" + std::to_string(x) + "\n%%EOF\n" + l.tail;
        return pdf;
    }
    size_t xrefLengthAt = 0;
    int xrefLengthNum = 0;
    if (l.indirectLength) {
        xrefLengthNum = ++maxNum;
        xrefLengthAt = lengthObject(xrefLengthNum);
    }
    int xnum = ++maxNum;
    int x = static_cast<int>(pdf.size());
    entries[xnum] = {'n', {x, 0}};
    int size = xnum + 1;
    std::string index = l.index;
    if (l.size > 0 && index.empty() && base.empty()) index = "/Index[0 " + std::to_string(size) + "]";
    std::string rows;
    auto row = [&](int type, int a, int b) {
        rows += field(type, l.w[0]) + field(a, l.w[1]) + field(b, l.w[2]);
    };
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
    } else if (l.index.empty() && !base.empty()) {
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
    rows.append(l.padding, '\0');
    std::string data = rows, filter;
    if (l.predictor) {
        data = png(rows, width, l.png);
        filter = "/DecodeParms<</Columns " + std::to_string(width) + "/Predictor 12>>";
    }
    if (l.flate || l.predictor) {
        data = deflate(data);
        filter += "/Filter/FlateDecode";
    }
    std::string length = std::to_string(data.size());
    if (l.indirectLength) {
        patchLength(xrefLengthAt, data.size());
        length = std::to_string(xrefLengthNum) + " 0 R";
    }
    pdf += std::to_string(xnum) + " 0 obj\n<</Type/XRef/Size " + std::to_string(l.size > 0 ? l.size : size) + "/W[" +
           std::to_string(l.w[0]) + " " + std::to_string(l.w[1]) + " " + std::to_string(l.w[2]) + "]" + index +
           "/Root " + std::to_string(l.root) + " 0 R" + prevKey + l.trailer + filter + "/Length " +
           length + ">>\nstream\n" + data + "\nendstream\nendobj\nstartxref\n" +
           std::to_string(x) + "\n%%EOF\n" + l.tail;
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

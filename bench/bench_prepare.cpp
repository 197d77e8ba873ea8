// Prepares generated PDFs (classic table and cross-reference stream) and
// prints, per case, the prepare time, OpenSSL's SHA-256 time over the same
// bytes, their ratio, and the peak memory as a multiple of the file size.
// Each case runs in a child process of its own so its peak is its own.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "pdf/Records.h"
#include "pdf/PdfTools.h"

using namespace Tarvik;
using namespace Tarvik::qseal;

namespace {

using Clock = std::chrono::steady_clock;

double ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

// Pages with 256 KB content streams until the file reaches about `target` bytes.
void generate(const std::string& path, size_t target, bool stream) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    size_t pos = 0;
    std::vector<size_t> offsets(1, 0);
    auto put = [&](const std::string& s) { out.write(s.data(), static_cast<std::streamsize>(s.size())); pos += s.size(); };
    auto begin = [&](int n) { if (offsets.size() <= size_t(n)) offsets.resize(n + 1); offsets[n] = pos; put(std::to_string(n) + " 0 obj\n"); };
    const size_t chunk = 256 * 1024;
    const int pages = static_cast<int>(std::max<size_t>(1, target / (chunk + 200)));
    std::string content;
    unsigned seed = 7;
    while (content.size() < chunk) {
        seed = seed * 1103515245u + 12345u;
        content += "% " + std::to_string(seed) + " BT /F1 12 Tf 72 712 Td (Quillmark) Tj ET\n";
    }
    content.resize(chunk);
    put("%PDF-1.5\n%\xE2\xE3\xCF\xD3\n");
    begin(1); put("<</Type/Catalog/Pages 2 0 R>>\nendobj\n");
    std::string kids;
    for (int i = 0; i < pages; ++i) kids += std::to_string(3 + 2 * i) + " 0 R ";
    begin(2); put("<</Type/Pages/Count " + std::to_string(pages) + "/Kids[" + kids + "]>>\nendobj\n");
    for (int i = 0; i < pages; ++i) {
        int page = 3 + 2 * i;
        begin(page); put("<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]/Contents " + std::to_string(page + 1) + " 0 R>>\nendobj\n");
        begin(page + 1); put("<</Length " + std::to_string(content.size()) + ">>\nstream\n"); put(content); put("\nendstream\nendobj\n");
    }
    int size = 3 + 2 * pages;
    size_t x = pos;
    if (!stream) {
        put("xref\n0 " + std::to_string(size) + "\n0000000000 65535 f\r\n");
        char line[32];
        for (int i = 1; i < size; ++i) { std::snprintf(line, sizeof line, "%010zu 00000 n\r\n", offsets[i]); put(line); }
        put("trailer\n<</Size " + std::to_string(size) + "/Root 1 0 R>>\nstartxref\n" + std::to_string(x) + "\n%%EOF\n");
    } else {
        offsets.resize(size + 1);
        offsets[size] = x;
        std::string rows;
        for (int i = 0; i <= size; ++i) {
            uint32_t o = static_cast<uint32_t>(offsets[i]);
            rows.push_back(i ? 1 : 0);
            for (int b = 3; b >= 0; --b) rows.push_back(static_cast<char>((o >> (8 * b)) & 0xff));
            rows.push_back(0);
        }
        begin(size);
        put("<</Type/XRef/Size " + std::to_string(size + 1) + "/W[1 4 1]/Root 1 0 R/Length " + std::to_string(rows.size()) + ">>\nstream\n");
        put(rows);
        put("\nendstream\nendobj\nstartxref\n" + std::to_string(x) + "\n%%EOF\n");
    }
}

bool readAll(const std::string& path, std::vector<unsigned char>& v, size_t spare) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return false;
    size_t n = static_cast<size_t>(in.tellg());
    in.seekg(0);
    v.reserve(n + spare);
    v.resize(n);
    in.read(reinterpret_cast<char*>(v.data()), static_cast<std::streamsize>(n));
    return static_cast<bool>(in);
}

// One case in this (child) process; prints one line.
int runCase(const std::string& path, const char* kind, bool owned) {
    std::vector<unsigned char> in;
    if (!readAll(path, in, owned ? pdfTools::updateReserve : 0)) return 1;
    const double size = static_cast<double>(in.size());
    long pagesBefore = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pagesBefore, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    const double before = static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE));

    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned mdLen = 0;
    auto s0 = Clock::now();
    EVP_Digest(in.data(), in.size(), md, &mdLen, EVP_sha256(), nullptr);
    auto s1 = Clock::now();

    HashResult r;
    auto p0 = Clock::now();
    int st;
    {
        pdfTools t;
        st = owned ? t.load(std::move(in), "bench") : t.load(in, "bench");
        if (st == 0) st = t.MobSig_getHash(SignRequest{"Wien", "Benchmark", "Bench", ""}, SignOptions{2, true}, r);
    }
    auto p1 = Clock::now();
    if (st != 0) { std::printf("prepare failed: %d\n", st); return 1; }

    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    const double peak = static_cast<double>(ru.ru_maxrss) * 1024.0;
    const double sha = ms(s0, s1), prep = ms(p0, p1);
    std::printf("%9.1f MB  %-7s %-6s  sha256 %8.1f ms  prepare %8.1f ms  ratio %5.2f  peak %5.2f x size (prepare adds %4.2f)\n",
                size / 1e6, kind, owned ? "owned" : "copy", sha, prep, prep / sha, peak / size,
                (peak - before) / size);
    std::fflush(stdout);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<size_t> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(static_cast<size_t>(std::atof(argv[i]) * 1e6));
    if (sizes.empty()) sizes = {1000000, 50000000, 200000000};
    char tmpl[] = "/tmp/quill-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const std::string dir = tmpl;
    std::printf("prepare = load + signature update + digest; \"copy\" loads from the caller's bytes,\n"
                "\"owned\" hands the bytes over (read with spare room for the update).\n"
                "peak = maximum resident size of the case's process, input included.\n");
    int rc = 0;
    for (size_t target : sizes) {
        for (bool stream : {false, true}) {
            const char* kind = stream ? "xrefstm" : "classic";
            std::string path = dir + "/bench_" + std::to_string(target) + "_" + kind + ".pdf";
            generate(path, target, stream);
            for (bool owned : {false, true}) {
                std::fflush(stdout);
                pid_t pid = fork();
                if (pid == 0) _exit(runCase(path, kind, owned));
                int ws = 0;
                waitpid(pid, &ws, 0);
                if (!WIFEXITED(ws) || WEXITSTATUS(ws) != 0) rc = 1;
            }
            std::remove(path.c_str());
        }
    }
    rmdir(dir.c_str());
    return rc;
}

// Secure-format conversion throughput: libpdf2pdf's flattened copy against the same
// job done with poppler's own tool, pdftocairo, via a raster (pdftocairo -png -r DPI
// renders the pages, cairo wraps the PNGs into a PDF of the same page sizes), at 150
// and 300 dpi, measured in the same run on the same files. pdftocairo -pdf (a vector
// copy, no raster) is printed for scale. Prints pages per second and the ratios.
//
// Usage: bench_convert [ROUNDS] [FILE.pdf ...]   (default 3 rounds over the corpus)

#include "pdf2pdf/pdf2pdf.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <glib.h>
#include <poppler.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

bool run(const std::vector<std::string>& args) {
    pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct Doc {
    std::string path;
    int pages = 0;
    std::vector<std::pair<double, double>> sizes;  // points
};

bool describe(Doc& d) {
    gchar* uri = g_filename_to_uri(fs::absolute(d.path).c_str(), nullptr, nullptr);
    PopplerDocument* doc = uri ? poppler_document_new_from_file(uri, nullptr, nullptr) : nullptr;
    g_free(uri);
    if (!doc) return false;
    d.pages = poppler_document_get_n_pages(doc);
    for (int i = 0; i < d.pages; ++i) {
        PopplerPage* p = poppler_document_get_page(doc, i);
        double w = 0, h = 0;
        poppler_page_get_size(p, &w, &h);
        d.sizes.emplace_back(w, h);
        g_object_unref(p);
    }
    g_object_unref(doc);
    return d.pages > 0;
}

// The second half of the reference: the PNGs pdftocairo wrote, one page each, into a PDF.
bool wrapPngs(const Doc& d, const std::string& prefix, const std::string& out) {
    cairo_surface_t* pdf = cairo_pdf_surface_create(out.c_str(), d.sizes[0].first, d.sizes[0].second);
    const int digits = std::to_string(d.pages).size();
    bool ok = true;
    for (int i = 0; i < d.pages && ok; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "-%0*d.png", digits, i + 1);
        cairo_surface_t* png = cairo_image_surface_create_from_png((prefix + name).c_str());
        ok = cairo_surface_status(png) == CAIRO_STATUS_SUCCESS;
        if (ok) {
            const double w = d.sizes[i].first, h = d.sizes[i].second;
            cairo_pdf_surface_set_size(pdf, w, h);
            cairo_t* cr = cairo_create(pdf);
            cairo_scale(cr, w / cairo_image_surface_get_width(png), h / cairo_image_surface_get_height(png));
            cairo_set_source_surface(cr, png, 0, 0);
            cairo_paint(cr);
            cairo_show_page(cr);
            cairo_destroy(cr);
        }
        cairo_surface_destroy(png);
    }
    cairo_surface_finish(pdf);
    ok = ok && cairo_surface_status(pdf) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(pdf);
    return ok;
}

struct Result {
    double seconds = 0;
    long pages = 0;
    uintmax_t bytes = 0;
    double pps() const { return seconds > 0 ? pages / seconds : 0; }
};

} // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    std::vector<Doc> docs;
    for (int i = 2; i < argc; ++i) docs.push_back({argv[i], 0, {}});
    if (docs.empty()) {
        const char* env = std::getenv("QUILL_CORPUS");
        const std::string corpus = env ? env : QUILL_SOURCE_DIR "/../shared/corpus";
        for (const char* n : {"gs_invoice.pdf", "cairo_invoice.pdf", "form_fields.pdf", "deep_pagetree.pdf",
                              "qpdf_objstm.pdf", "signed_once.pdf"})
            if (fs::exists(corpus + "/" + n)) docs.push_back({corpus + "/" + n, 0, {}});
    }
    docs.erase(std::remove_if(docs.begin(), docs.end(), [](Doc& d) { return !describe(d); }), docs.end());
    if (docs.empty()) {
        std::fprintf(stderr, "bench_convert: no readable PDF given and no corpus found (set QUILL_CORPUS)\n");
        return 1;
    }
    long pagesPerRound = 0;
    for (const Doc& d : docs) pagesPerRound += d.pages;
    const std::string tmp = fs::temp_directory_path() / ("bench_convert." + std::to_string(getpid()));
    fs::create_directories(tmp);
    pdf2pdf_initGlobals();
    std::printf("%zu documents, %ld pages, %d rounds\n\n", docs.size(), pagesPerRound, rounds);
    std::printf("%-6s %-34s %12s %14s\n", "dpi", "conversion", "pages/s", "bytes/page");

    Result vector;
    for (int r = 0; r < rounds; ++r)
        for (const Doc& d : docs) {
            const std::string out = tmp + "/vector.pdf";
            const auto t0 = Clock::now();
            if (!run({"pdftocairo", "-pdf", d.path, out})) std::fprintf(stderr, "pdftocairo -pdf failed: %s\n", d.path.c_str());
            vector.seconds += seconds(t0, Clock::now());
            vector.pages += d.pages;
            vector.bytes += fs::file_size(out);
        }

    int failures = 0;
    for (int dpi : {150, 300}) {
        Result ours, reference;
        // Alternating the two per document keeps both under the same machine load.
        for (int r = 0; r < rounds; ++r)
            for (const Doc& d : docs) {
                const std::string out = tmp + "/ours.pdf", prefix = tmp + "/page", ref = tmp + "/reference.pdf";
                auto t0 = Clock::now();
                if (pdf2pdf(d.path.c_str(), out.c_str(), "bench", dpi, 0, 1, -1) != 0) ++failures;
                ours.seconds += seconds(t0, Clock::now());
                ours.pages += d.pages;
                ours.bytes += fs::file_size(out);

                t0 = Clock::now();
                if (!run({"pdftocairo", "-png", "-r", std::to_string(dpi), d.path, prefix}) || !wrapPngs(d, prefix, ref))
                    ++failures;
                reference.seconds += seconds(t0, Clock::now());
                reference.pages += d.pages;
                reference.bytes += fs::file_size(ref);
                for (auto& e : fs::directory_iterator(tmp))
                    if (e.path().extension() == ".png") fs::remove(e.path());
            }
        std::printf("%-6d %-34s %12.2f %14ju\n", dpi, "libpdf2pdf", ours.pps(), ours.bytes / ours.pages);
        std::printf("%-6d %-34s %12.2f %14ju\n", dpi, "pdftocairo -png + cairo PDF", reference.pps(),
                    reference.bytes / reference.pages);
        std::printf("%-6d %-34s %12.2fx %13.2fx\n\n", dpi, "ratio libpdf2pdf / pdftocairo",
                    ours.pps() / reference.pps(), double(ours.bytes) / double(reference.bytes));
    }
    std::printf("%-6s %-34s %12.2f %14ju   (vector copy, no raster)\n", "-", "pdftocairo -pdf", vector.pps(),
                vector.bytes / vector.pages);
    fs::remove_all(tmp);
    if (failures) std::fprintf(stderr, "%d conversions failed\n", failures);
    return failures ? 1 : 0;
}

// The secure-format conversion: poppler renders each page onto a cairo image surface,
// cairo's PDF surface writes the images into a new document of the same page sizes.

#include "pdf2pdf.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <glib.h>
#include <poppler.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kMinDpi = 36, kMaxDpi = 1200;
// cairo's image limit per side, and a ceiling on one page's pixels (4 bytes each).
constexpr double kMaxSide = 32767;
constexpr double kMaxPagePixels = 256.0 * 1024 * 1024;

struct GObjectUnref {
    void operator()(gpointer p) const { if (p) g_object_unref(p); }
};
struct SurfaceDestroy {
    void operator()(cairo_surface_t* s) const { if (s) cairo_surface_destroy(s); }
};
struct ContextDestroy {
    void operator()(cairo_t* c) const { if (c) cairo_destroy(c); }
};
using Document = std::unique_ptr<PopplerDocument, GObjectUnref>;
using Page = std::unique_ptr<PopplerPage, GObjectUnref>;
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDestroy>;
using Context = std::unique_ptr<cairo_t, ContextDestroy>;

bool isRegularReadable(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    const bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    return ok;
}

int openDocument(const char* input, Document& doc) {
    if (!isRegularReadable(input)) return PDF2PDF_UNREADABLE;
    gchar* absolute = g_canonicalize_filename(input, nullptr);
    gchar* uri = g_filename_to_uri(absolute, nullptr, nullptr);
    g_free(absolute);
    if (!uri) return PDF2PDF_UNREADABLE;
    GError* error = nullptr;
    doc.reset(poppler_document_new_from_file(uri, nullptr, &error));
    g_free(uri);
    if (!doc) {
        const bool encrypted = error && error->domain == POPPLER_ERROR && error->code == POPPLER_ERROR_ENCRYPTED;
        if (error) g_error_free(error);
        return encrypted ? PDF2PDF_ENCRYPTED : PDF2PDF_UNREADABLE;
    }
    // A copy without the owner's restrictions would be a way around them.
    const PopplerPermissions perms = poppler_document_get_permissions(doc.get());
    if (!(perms & POPPLER_PERMISSIONS_OK_TO_PRINT) || !(perms & POPPLER_PERMISSIONS_OK_TO_COPY))
        return PDF2PDF_ENCRYPTED;
    return PDF2PDF_OK;
}

// The output is written through a descriptor so every failed write is noticed.
struct Sink {
    int fd = -1;
    bool failed = false;
};

cairo_status_t writeToSink(void* closure, const unsigned char* data, unsigned int length) {
    Sink* sink = static_cast<Sink*>(closure);
    while (length > 0) {
        const ssize_t n = ::write(sink->fd, data, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            sink->failed = true;
            return CAIRO_STATUS_WRITE_ERROR;
        }
        data += n;
        length -= static_cast<unsigned int>(n);
    }
    return CAIRO_STATUS_SUCCESS;
}

void toGrey(cairo_surface_t* image) {
    cairo_surface_flush(image);
    unsigned char* data = cairo_image_surface_get_data(image);
    const int w = cairo_image_surface_get_width(image), h = cairo_image_surface_get_height(image);
    const int stride = cairo_image_surface_get_stride(image);
    for (int y = 0; y < h; ++y) {
        uint32_t* row = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y) * stride);
        for (int x = 0; x < w; ++x) {
            const uint32_t p = row[x];
            const uint32_t r = (p >> 16) & 0xff, g = (p >> 8) & 0xff, b = p & 0xff;
            const uint32_t l = (r * 77 + g * 150 + b * 29) >> 8;
            row[x] = (p & 0xff000000u) | (l << 16) | (l << 8) | l;
        }
    }
    cairo_surface_mark_dirty(image);
}

// One page as an image on the PDF surface, at the page's own size in points.
int convertPage(PopplerPage* page, cairo_surface_t* pdf, int dpi, bool colour) {
    double wPt = 0, hPt = 0;
    poppler_page_get_size(page, &wPt, &hPt);
    if (!(wPt > 0) || !(hPt > 0)) return PDF2PDF_UNREADABLE;
    const double wPx = std::ceil(wPt * dpi / 72.0), hPx = std::ceil(hPt * dpi / 72.0);
    if (wPx > kMaxSide || hPx > kMaxSide || wPx * hPx > kMaxPagePixels) return PDF2PDF_PAGE_TOO_LARGE;

    Surface image(cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(wPx), static_cast<int>(hPx)));
    if (cairo_surface_status(image.get()) != CAIRO_STATUS_SUCCESS) return PDF2PDF_PAGE_TOO_LARGE;
    {
        Context cr(cairo_create(image.get()));
        cairo_set_source_rgb(cr.get(), 1, 1, 1);
        cairo_paint(cr.get());
        cairo_scale(cr.get(), wPx / wPt, hPx / hPt);
        poppler_page_render(page, cr.get());
        if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) return PDF2PDF_RENDER_FAILED;
    }
    if (!colour) toGrey(image.get());

    cairo_pdf_surface_set_size(pdf, wPt, hPt);
    Context cr(cairo_create(pdf));
    cairo_scale(cr.get(), wPt / wPx, hPt / hPx);
    cairo_set_source_surface(cr.get(), image.get(), 0, 0);
    cairo_paint(cr.get());
    cairo_show_page(cr.get());
    return cairo_status(cr.get()) == CAIRO_STATUS_SUCCESS ? PDF2PDF_OK : PDF2PDF_WRITE_FAILED;
}

} // namespace

extern "C" int pdf2pdf_initGlobals(void) {
    // poppler and cairo set themselves up on first use; nothing is kept between calls.
    return 0;
}

extern "C" int pdf2pdf(const char* input, const char* output, const char* settingsKey, int dpi, int firstPage,
                       int colour, int lastPage) {
    (void)settingsKey;  // the library keeps no settings of its own
    if (!input || !*input || !output || !*output) return PDF2PDF_BAD_ARGUMENT;
    if (dpi < kMinDpi || dpi > kMaxDpi || firstPage < 0 || lastPage < -1 || (colour != 0 && colour != 1))
        return PDF2PDF_BAD_ARGUMENT;

    Document doc;
    int status = openDocument(input, doc);
    if (status != PDF2PDF_OK) return status;
    const int pages = poppler_document_get_n_pages(doc.get());
    if (pages <= 0) return PDF2PDF_UNREADABLE;
    const int last = lastPage == -1 ? pages - 1 : lastPage;
    if (firstPage > last || last >= pages) return PDF2PDF_BAD_ARGUMENT;

    // Written beside the output and renamed into place: never a half-written output.
    std::string temp = std::string(output) + ".XXXXXX";
    Sink sink;
    sink.fd = mkostemp(&temp[0], O_CLOEXEC);
    if (sink.fd < 0) return PDF2PDF_WRITE_FAILED;
    {
        Surface pdf(cairo_pdf_surface_create_for_stream(writeToSink, &sink, 595, 842));
        status = cairo_surface_status(pdf.get()) == CAIRO_STATUS_SUCCESS ? PDF2PDF_OK : PDF2PDF_WRITE_FAILED;
        if (status == PDF2PDF_OK) {
            cairo_pdf_surface_set_metadata(pdf.get(), CAIRO_PDF_METADATA_CREATOR, "Quillmark pdf2pdf");
            if (gchar* title = poppler_document_get_title(doc.get())) {
                cairo_pdf_surface_set_metadata(pdf.get(), CAIRO_PDF_METADATA_TITLE, title);
                g_free(title);
            }
        }
        for (int i = firstPage; status == PDF2PDF_OK && i <= last; ++i) {
            Page page(poppler_document_get_page(doc.get(), i));
            status = page ? convertPage(page.get(), pdf.get(), dpi, colour == 1) : PDF2PDF_UNREADABLE;
        }
        if (pdf) cairo_surface_finish(pdf.get());
        if (status == PDF2PDF_OK && (cairo_surface_status(pdf.get()) != CAIRO_STATUS_SUCCESS || sink.failed))
            status = PDF2PDF_WRITE_FAILED;
    }
    // Same rights as any new file of the user.
    const mode_t mask = umask(0);
    umask(mask);
    if (status == PDF2PDF_OK && (fchmod(sink.fd, 0666 & ~mask) != 0 || fsync(sink.fd) != 0))
        status = PDF2PDF_WRITE_FAILED;
    if (::close(sink.fd) != 0 && status == PDF2PDF_OK) status = PDF2PDF_WRITE_FAILED;
    if (status == PDF2PDF_OK && std::rename(temp.c_str(), output) != 0) status = PDF2PDF_WRITE_FAILED;
    if (status != PDF2PDF_OK) ::unlink(temp.c_str());
    return status;
}

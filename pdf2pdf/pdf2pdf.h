#pragma once
/* libpdf2pdf: the secure-format conversion. The copy keeps only what a reader sees:
 * every page is rendered into an image at the given resolution, and the images are
 * written into a new, image-only PDF with the same page sizes, without scripts,
 * forms, links, annotations, attachments or embedded files. */

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define PDF2PDF_API __attribute__((visibility("default")))
#else
#define PDF2PDF_API
#endif

/* Status codes of pdf2pdf. */
enum {
    PDF2PDF_OK = 0,
    PDF2PDF_BAD_ARGUMENT = 1,   /* no path, resolution outside 36..1200 dpi, bad page range or colour */
    PDF2PDF_UNREADABLE = 2,     /* the input cannot be opened or is not a PDF */
    PDF2PDF_ENCRYPTED = 3,      /* the input needs a password or its owner forbids copying or printing */
    PDF2PDF_PAGE_TOO_LARGE = 4, /* a page would exceed the largest image at this resolution */
    PDF2PDF_WRITE_FAILED = 5,   /* the output cannot be written */
    PDF2PDF_RENDER_FAILED = 6   /* a page could not be rendered */
};

/* Once per process before the first conversion; returns 0. pdf2pdf calls it itself when needed. */
PDF2PDF_API int pdf2pdf_initGlobals(void);

/* Converts input into output.
 *   settingsKey  where the library would keep settings of its own (it keeps none; may be NULL)
 *   dpi          resolution of the page images, 36..1200
 *   firstPage    index of the first page to convert, from 0
 *   colour       1 colour images, 0 grey
 *   lastPage     index of the last page to convert, -1 for the last page of the document
 * Returns PDF2PDF_OK, or another status; then no output file is left behind (an existing
 * file of that name stays as it was). */
PDF2PDF_API int pdf2pdf(const char* input, const char* output, const char* settingsKey, int dpi, int firstPage,
                        int colour, int lastPage);

#ifdef __cplusplus
}
#endif

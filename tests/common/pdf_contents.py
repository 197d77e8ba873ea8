#!/usr/bin/python3
"""Prints what a PDF carries besides its page images, one fact per line, for the
secure-copy tests: annotations, form fields, scripts, attachments and fonts."""
import sys

import pikepdf


def walk_fonts(resources, seen, depth=0):
    if resources is None or depth > 8:
        return 0
    count = 0
    fonts = resources.get("/Font")
    if fonts is not None:
        count += len(fonts.keys())
    xobjects = resources.get("/XObject")
    if xobjects is not None:
        for key in xobjects.keys():
            x = xobjects[key]
            if x.objgen in seen:
                continue
            seen.add(x.objgen)
            if x.get("/Subtype") == "/Form":
                count += walk_fonts(x.get("/Resources"), seen, depth + 1)
    return count


def main(path):
    pdf = pikepdf.open(path)
    root = pdf.Root
    print("pages %d" % len(pdf.pages))
    fonts = 0
    for i, page in enumerate(pdf.pages):
        for a in page.obj.get("/Annots", []):
            print("annot %d %s %s" % (i, a.get("/Subtype"), a.get("/FT", "-")))
        fonts += walk_fonts(page.obj.get("/Resources"), set())
        if "/AA" in page.obj:
            print("script page-actions %d" % i)
    acro = root.get("/AcroForm")
    fields = acro.get("/Fields", []) if acro is not None else []
    print("fields %d" % len(fields))
    for f in fields:
        print("field %s" % f.get("/FT", "-"))
    names = root.get("/Names")
    if names is not None and "/JavaScript" in names:
        print("script names")
    if names is not None and "/EmbeddedFiles" in names:
        print("attachments")
    if "/OpenAction" in root:
        print("script open-action")
    if "/AA" in root:
        print("script document-actions")
    print("fonts %d" % fonts)


if __name__ == "__main__":
    main(sys.argv[1])

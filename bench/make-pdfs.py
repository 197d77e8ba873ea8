#!/usr/bin/python3
"""Writes the documents of the signing benchmark: small one-page invoices and
large documents that carry an uncompressed image of random bytes."""
import os
import sys

import pikepdf


def page_pdf(path, text, payload=None):
    pdf = pikepdf.new()
    content = f"BT /F1 18 Tf 72 720 Td ({text}) Tj ET".encode()
    resources = pikepdf.Dictionary(
        Font=pikepdf.Dictionary(F1=pikepdf.Dictionary(Type=pikepdf.Name.Font, Subtype=pikepdf.Name.Type1,
                                                       BaseFont=pikepdf.Name.Helvetica)))
    if payload:
        side = 1024
        rows = payload // (side * 3)
        image = pikepdf.Stream(pdf, os.urandom(side * 3 * rows))
        image.Type = pikepdf.Name.XObject
        image.Subtype = pikepdf.Name.Image
        image.Width, image.Height = side, rows
        image.ColorSpace = pikepdf.Name.DeviceRGB
        image.BitsPerComponent = 8
        resources.XObject = pikepdf.Dictionary(Im1=image)
        content += b" q 400 0 0 400 100 200 cm /Im1 Do Q"
    page = pikepdf.Page(pikepdf.Dictionary(Type=pikepdf.Name.Page, MediaBox=[0, 0, 595, 842],
                                           Resources=resources, Contents=pdf.make_stream(content)))
    pdf.pages.append(page)
    pdf.save(path, compress_streams=False, object_stream_mode=pikepdf.ObjectStreamMode.disable)


def main():
    out, small, large, large_mb = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
    os.makedirs(os.path.join(out, "small"), exist_ok=True)
    os.makedirs(os.path.join(out, "large"), exist_ok=True)
    for i in range(small):
        page_pdf(os.path.join(out, "small", f"invoice-{i:04d}.pdf"), f"Rechnung {i}")
    for i in range(large):
        page_pdf(os.path.join(out, "large", f"scan-{i:02d}.pdf"), f"Scan {i}", large_mb * 1024 * 1024)


if __name__ == "__main__":
    main()

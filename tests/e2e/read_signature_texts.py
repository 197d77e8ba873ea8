#!/usr/bin/python3
"""Prints the texts of the newest signature of a PDF as UTF-8, one "Key=value" per line,
decoded by pikepdf (PDFDocEncoding or UTF-16BE)."""
import sys

import pikepdf

with pikepdf.open(sys.argv[1]) as pdf:
    field = pdf.Root.AcroForm.Fields[-1]
    value = field.V
    for key in ("Reason", "Location", "Name"):
        name = "/" + key
        print(f"{key}={str(value[name]) if name in value else ''}")
    print(f"T={str(field.T)}")

#!/usr/bin/env python3
"""Writes testpdf.pdf beside this script: the one-page A4 test page the agent prints when a
page sends the test marker instead of a document. Run it again after changing the text."""

from pathlib import Path

LINES = [
    (28, "Tamsel test page"),
    (14, "If you can read this, the print agent reached this printer."),
    (14, "Printed from the built-in test document."),
]


def page_content() -> bytes:
    commands = ["0.2 w 36 36 523 770 re S", "BT"]
    y = 760
    for size, text in LINES:
        escaped = text.replace("\\", "\\\\").replace("(", "\\(").replace(")", "\\)")
        commands.append(f"/F1 {size} Tf 1 0 0 1 72 {y} Tm ({escaped}) Tj")
        y -= size * 2
    commands.append("ET")
    return ("\n".join(commands) + "\n").encode("ascii")


def build() -> bytes:
    content = page_content()
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] "
        b"/Resources << /Font << /F1 4 0 R >> >> /Contents 5 0 R >>",
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
        b"<< /Length " + str(len(content)).encode() + b" >>\nstream\n" + content + b"endstream",
    ]
    out = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    offsets = []
    for number, body in enumerate(objects, start=1):
        offsets.append(len(out))
        out += f"{number} 0 obj\n".encode() + body + b"\nendobj\n"
    xref = len(out)
    out += f"xref\n0 {len(objects) + 1}\n0000000000 65535 f \n".encode()
    for offset in offsets:
        out += f"{offset:010d} 00000 n \n".encode()
    out += f"trailer\n<< /Size {len(objects) + 1} /Root 1 0 R >>\n".encode()
    out += f"startxref\n{xref}\n%%EOF\n".encode()
    return bytes(out)


if __name__ == "__main__":
    Path(__file__).with_name("testpdf.pdf").write_bytes(build())

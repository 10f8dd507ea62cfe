#!/usr/bin/env python3
"""Builds the document fixtures once per build: PDFs through LibreOffice
(headless, one profile per call) and qpdf, archives through zipfile.

usage: make_fixtures.py OUTDIR [--bench]
"""
import base64
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile
import zlib

NS = ('xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
      'xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" '
      'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" '
      'xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0" '
      'xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" '
      'xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" '
      'xmlns:xlink="http://www.w3.org/1999/xlink"')

PAGES = [
    "Birinci sayfa: Davacı vekili Çağrı Şükrü Öğüt, İstanbul Asliye Hukuk Mahkemesine dilekçe sundu.",
    "İkinci sayfa: Ilık ığdır ağaç şüphesiz öğrenci çiçek; büyük harfler ĞÜŞİÖÇ ve küçükler ğüşiöç.",
    "Üçüncü sayfa: Sonuç ve istem. Yargılama giderlerinin davalıya yükletilmesine karar verilmesini saygıyla dileriz.",
]


def png_bytes(width=120, height=120):
    # one grey level per pixel, repeated for R, G and B
    raw = b""
    for y in range(height):
        raw += b"\x00" + b"".join(bytes([(x * 2 + y) % 256] * 3) for x in range(width))

    def chunk(kind, data):
        c = kind + data
        return struct.pack(">I", len(data)) + c + struct.pack(">I", zlib.crc32(c) & 0xFFFFFFFF)

    ihdr = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")


def fodt(paragraphs):
    body = []
    for i, p in enumerate(paragraphs):
        style = ' text:style-name="PB"' if i else ""
        body.append(f"<text:p{style}>{p}</text:p>")
    return ('<?xml version="1.0" encoding="UTF-8"?>\n'
            f'<office:document {NS} office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.text">'
            '<office:automatic-styles><style:style style:name="PB" style:family="paragraph">'
            '<style:paragraph-properties fo:break-before="page"/></style:style></office:automatic-styles>'
            '<office:body><office:text>' + "".join(body) + '</office:text></office:body></office:document>\n')


def image_paragraph():
    data = base64.b64encode(png_bytes()).decode()
    return ('<draw:frame draw:name="scan" text:anchor-type="as-char" svg:width="8cm" svg:height="8cm">'
            f'<draw:image><office:binary-data>{data}</office:binary-data></draw:image></draw:frame>')


def soffice_pdf(fodt_text, out_pdf):
    soffice = shutil.which("soffice")
    if not soffice:
        return False
    work = tempfile.mkdtemp(prefix="zelvo-fixture-")
    try:
        stem = os.path.splitext(os.path.basename(out_pdf))[0]
        src = os.path.join(work, stem + ".fodt")
        with open(src, "w", encoding="utf-8") as f:
            f.write(fodt_text)
        profile = "file://" + os.path.join(work, "profile")
        subprocess.run([soffice, f"-env:UserInstallation={profile}", "--headless", "--norestore",
                        "--convert-to", "pdf", "--outdir", work, src],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300,
                       env=dict(os.environ, HOME=work))
        shutil.move(os.path.join(work, stem + ".pdf"), out_pdf)
        return True
    finally:
        shutil.rmtree(work, ignore_errors=True)


def write_zip(path, entries, compression=zipfile.ZIP_DEFLATED):
    with zipfile.ZipFile(path, "w", compression) as z:
        for name, data in entries:
            if isinstance(data, str):
                data = data.encode("utf-8")
            z.writestr(name, data)


def zip_bytes(entries, compression=zipfile.ZIP_DEFLATED):
    import io
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", compression) as z:
        for name, data in entries:
            z.writestr(name, data.encode("utf-8") if isinstance(data, str) else data)
    return buf.getvalue()


def docx_bytes(paragraphs):
    xml = ('<?xml version="1.0" encoding="UTF-8"?><w:document xmlns:w="x"><w:body>'
           + "".join(f"<w:p><w:r><w:t>{p}</w:t></w:r></w:p>" for p in paragraphs)
           + "</w:body></w:document>")
    return zip_bytes([("[Content_Types].xml", "<Types/>"), ("_rels/.rels", "<Relationships/>"),
                      ("word/document.xml", xml)])


def patch_sizes(data, name, new_size):
    """Rewrites the uncompressed size of entry `name` in its local and central headers."""
    data = bytearray(data)
    raw = name.encode()
    pos = 0
    while True:
        pos = data.find(b"PK\x03\x04", pos)
        if pos < 0:
            break
        nlen = struct.unpack_from("<H", data, pos + 26)[0]
        if data[pos + 30:pos + 30 + nlen] == raw:
            struct.pack_into("<I", data, pos + 22, new_size)
        pos += 4
    pos = 0
    while True:
        pos = data.find(b"PK\x01\x02", pos)
        if pos < 0:
            break
        nlen = struct.unpack_from("<H", data, pos + 28)[0]
        if data[pos + 46:pos + 46 + nlen] == raw:
            struct.pack_into("<I", data, pos + 24, new_size)
        pos += 4
    return bytes(data)


def make_archives(out):
    udf_cdata = ('<?xml version="1.0" encoding="UTF-8"?><template><content><![CDATA[Sayın Hâkimliğe\n'
                 'Davacı <b>Ayşe Işık</b> adına dilekçedir.]]></content><properties/></template>')
    udf_plain = '<?xml version="1.0"?><template><content><p>Birinci</p><p>İkinci satır</p></content></template>'
    write_zip(os.path.join(out, "cdata.udf"), [("content.xml", udf_cdata), ("documentproperties.xml", "<x/>")])
    write_zip(os.path.join(out, "plain.udf"), [("content.xml", udf_plain)])
    write_zip(os.path.join(out, "empty_cdata.udf"), [("content.xml", "<a><![CDATA[]]><b>Etiketli</b></a>")])
    write_zip(os.path.join(out, "latin1.zip"), [("content.xml", b"<a>\xfe\xff</a>")])
    write_zip(os.path.join(out, "nothing.zip"), [("_rels/.rels", "<r>metin</r>"), ("bos.md", " \n ")])
    write_zip(os.path.join(out, "udf_as.zip"), [("content.xml", udf_cdata)])
    write_zip(os.path.join(out, "word.docx"), [("word/document.xml",
                                                 '<w:document><w:body><w:p><w:r><w:t>Birinci paragraf</w:t></w:r></w:p>'
                                                 '<w:p><w:r><w:t>İkinci paragraf</w:t></w:r></w:p></w:body></w:document>')])
    with open(os.path.join(out, "word.docx"), "rb") as f:
        docx = f.read()
    write_zip(os.path.join(out, "docx_as.zip"), [("[Content_Types].xml", "<Types/>"), ("word/document.xml",
                                                   "<w:p>Kök belge</w:p>")])
    write_zip(os.path.join(out, "docx_inside.zip"),
              [("dilekce.docx", docx_bytes(["Ekteki dilekçe birinci", "Ekteki dilekçe ikinci"])),
               ("not.txt", "Düz not metni")])
    write_zip(os.path.join(out, "hundred.zip"), [(f"e{i:03d}.txt", f"girdi {i:03d} metni") for i in range(100)])

    exact = 52_428_800
    write_zip(os.path.join(out, "skips.zip"), [
        ("klasor/", b""),
        ("_rels/.rels", "<Relationships>rels metni</Relationships>"),
        ("[Content_Types].xml", "<Types>tur metni</Types>"),
        ("Imza/imza.p7s", "imza baytları"),
        ("ekler/belge.p7s", "p7s metni"),
        ("bos.txt", "   \n\t  "),
        ("buyuk.txt", b"b" * (exact + 1)),
        ("tam.txt", b"t" * exact),
        ("resim.png", png_bytes(8, 8)),
        ("okunur.txt", "Okunur metin"),
    ])

    d3 = zip_bytes([("d.txt", "dördüncü düzey")])
    d2 = zip_bytes([("c.txt", "üçüncü düzey"), ("d3.zip", d3)])
    d1 = zip_bytes([("b.txt", "ikinci düzey"), ("d2.zip", d2)])
    write_zip(os.path.join(out, "nested.zip"), [("a.txt", "birinci düzey"), ("d1.zip", d1)])

    # Entries whose headers lie about their size.
    honest = zip_bytes([("yalan.txt", "gerçek içerik " * 100), ("dogru.txt", "doğru girdi")])
    with open(os.path.join(out, "lie_small.zip"), "wb") as f:
        f.write(patch_sizes(honest, "yalan.txt", 10))
    with open(os.path.join(out, "lie_large.zip"), "wb") as f:
        f.write(patch_sizes(honest, "yalan.txt", 100_000))
    # A bomb: 60 MB of zeros that say they are 1,000 bytes.
    bomb = zip_bytes([("bomba.txt", b"0" * 60_000_000), ("dogru.txt", "doğru girdi")])
    with open(os.path.join(out, "bomb.zip"), "wb") as f:
        f.write(patch_sizes(bomb, "bomba.txt", 1000))
    bomb_docx = zip_bytes([("word/document.xml", b"<w:p>" + b" " * 60_000_000 + b"</w:p>")])
    with open(os.path.join(out, "bomb.docx"), "wb") as f:
        f.write(patch_sizes(bomb_docx, "word/document.xml", 1000))
    bomb_udf = zip_bytes([("content.xml", b"<a>" + b" " * 60_000_000 + b"</a>")])
    with open(os.path.join(out, "bomb.udf"), "wb") as f:
        f.write(patch_sizes(bomb_udf, "content.xml", 1000))
    # Six nested archives of 45 MB of blanks each pass 256 MiB of inflated bytes in all.
    inner = zip_bytes([("bosluk.txt", b" " * 45_000_000)])
    entries = [("a.txt", "ilk girdi")] + [(f"n{i}.zip", inner) for i in range(6)] + [("z.txt", "son girdi")]
    write_zip(os.path.join(out, "budget.zip"), entries)
    # No extension, recognised by its first bytes.
    with open(os.path.join(out, "uzantisiz_zip"), "wb") as f:
        f.write(zip_bytes([("x.txt", "uzantısız arşiv")]))


def make_pdfs(out):
    if not soffice_pdf(fodt(PAGES), os.path.join(out, "turkish.pdf")):
        print("make_fixtures: soffice not found; PDF fixtures skipped", file=sys.stderr)
        return
    soffice_pdf(fodt(PAGES + [image_paragraph()]), os.path.join(out, "scan_last.pdf"))
    # Enough pages for the helper to read them on several threads, one of them a scan.
    many = [f"Sayfa {i + 1}: {PAGES[i % 3]}" for i in range(40)]
    many[24] = image_paragraph()
    soffice_pdf(fodt(many), os.path.join(out, "forty_pages.pdf"))
    # An e-filing packet whose letter is a scan: metadata, digests, a
    # signature and a PDF of one image page (synthetic, like every fixture).
    scan = os.path.join(out, "scan_only.pdf")
    soffice_pdf(fodt([image_paragraph()]), scan)
    with open(scan, "rb") as f:
        letter = f.read()
    write_zip(os.path.join(out, "scanned_letter.eyp"), [
        ("[Content_Types].xml", "<Types/>"),
        ("_rels/.rels", "<Relationships/>"),
        ("UstVeri/UstVeri.xml", "<UstVeri><Konu>Ara karar</Konu><BelgeNo>2025/136</BelgeNo></UstVeri>"),
        ("UstYazi/ustyazi.pdf", letter),
        ("NihaiOzet/NihaiOzet.xml", "<NihaiOzet><Ozet>c2hhMjU2</Ozet></NihaiOzet>"),
        ("Imza/imza.p7s", b"\x30\x82imza"),
    ])
    qpdf = shutil.which("qpdf")
    if qpdf:
        subprocess.run([qpdf, "--encrypt", "", "sahip-parolasi", "256", "--",
                        os.path.join(out, "turkish.pdf"), os.path.join(out, "encrypted.pdf")], check=True)


def make_bench(out):
    rng = random.Random(12)
    words = ["dava", "dilekçe", "mahkeme", "karar", "hüküm", "şahit", "bilirkişi", "ığdır", "öğrenci",
             "çalışma", "İstanbul", "yargıtay", "daire", "esas", "tutanak", "vekâlet", "itiraz", "gider"]
    pages = [" ".join(rng.choice(words) for _ in range(300)) for _ in range(200)]
    soffice_pdf(fodt(pages), os.path.join(out, "long200.pdf"))
    letters = "abcçdefgğhıijklmnoöprsştuüvyz ABCÇDEFGĞHIİJKLMNOÖPRSŞTUÜVYZ0123456789"
    docs = []
    for i in range(58):
        paras = ["".join(rng.choice(letters) for _ in range(2000)) for _ in range(500)]
        docs.append((f"belge{i:02d}.docx", docx_bytes(paras)))
    write_zip(os.path.join(out, "docx50.zip"), docs, zipfile.ZIP_STORED)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    if "--bench" in sys.argv:
        make_bench(out)
    else:
        make_archives(out)
        make_pdfs(out)
    with open(os.path.join(out, "bench.stamp" if "--bench" in sys.argv else "fixtures.stamp"), "w") as f:
        f.write("ok\n")


if __name__ == "__main__":
    main()

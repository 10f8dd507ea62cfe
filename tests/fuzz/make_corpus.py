#!/usr/bin/env python3
"""Builds the seed corpus of every fuzz target from the tests' own inputs.

usage: make_corpus.py OUTDIR

OUTDIR/<target>/ receives small files: the string literals of the tests of the
target's reader (raw strings whole, JSON-looking literals too), the document,
image and PDF fixtures the tests build or keep, and tests/fuzz/seeds/<target>/.
Targets that take a choice off the front of their input get each seed once
per choice they care about.
"""
import codecs
import glob
import hashlib
import json
import os
import shutil
import subprocess
import struct
import sys
import tempfile
import warnings

HERE = os.path.dirname(os.path.abspath(__file__))
TESTS = os.path.dirname(HERE)
ROOT = os.path.dirname(TESTS)
MAX_SEED = 64 * 1024
MAX_SEEDS = 400


def literals(paths):
    """The raw string literals and the longer ordinary literals of C++ files."""
    out = []
    for path in paths:
        with open(path, "rb") as f:
            src = f.read()
        i = 0
        while True:
            j = src.find(b'R"', i)
            if j < 0:
                break
            if j > 0 and (src[j - 1:j].isalnum() or src[j - 1:j] == b"_"):
                i = j + 2
                continue
            paren = src.find(b"(", j + 2)
            if paren < 0 or paren - j > 18:
                i = j + 2
                continue
            delim = src[j + 2:paren]
            end = src.find(b")" + delim + b'"', paren + 1)
            if end < 0:
                break
            out.append(src[paren + 1:end])
            i = end + len(delim) + 2
        text = src.decode("utf-8", "replace")
        k = 0
        while k < len(text):
            if text[k] == '"' and (k == 0 or text[k - 1] not in "R'\\"):
                m = k + 1
                while m < len(text) and text[m] != '"' and text[m] != "\n":
                    m += 2 if text[m] == "\\" else 1
                if m < len(text) and text[m] == '"':
                    body = text[k + 1:m]
                    if len(body) >= 6:
                        try:
                            out.append(codecs.escape_decode(body.encode("utf-8"))[0])
                        except Exception:
                            pass
                    k = m + 1
                    continue
            k += 1
    return out


def test_files(*dirs):
    files = []
    for d in dirs:
        files += sorted(glob.glob(os.path.join(TESTS, d, "*.cpp")) + glob.glob(os.path.join(TESTS, d, "*.h")))
    return files


def jsonish(b):
    s = b.strip()
    return s[:1] in (b"{", b"[")


def json_values(blobs):
    return [b for b in blobs if jsonish(b)]


def as_events(blobs):
    """JSON texts as the data of event-stream events, one seed each and all in one."""
    events = [b"data: " + b.strip().replace(b"\n", b" ") + b"\n\n" for b in json_values(blobs)]
    joined = b"".join(events[:200])
    return events + ([joined] if joined else [])


def lines_of(blobs):
    out = []
    for b in blobs:
        out += [line for line in b.split(b"\n") if line.strip()]
    return out


def files_in(folder, patterns):
    out = []
    for pattern in patterns:
        for path in sorted(glob.glob(os.path.join(folder, pattern))):
            if os.path.isfile(path) and os.path.getsize(path) <= MAX_SEED:
                with open(path, "rb") as f:
                    out.append(f.read())
    return out


class Corpus:
    def __init__(self, out):
        self.out = out

    def put(self, target, seeds, prefixes=(b"",)):
        folder = os.path.join(self.out, target)
        os.makedirs(folder, exist_ok=True)
        seeds = [s for s in seeds if len(s) <= MAX_SEED]
        seen = set()
        count = 0
        # The seeds kept for the target are whole inputs, choices included.
        own = os.path.join(HERE, "seeds", target)
        for seed in files_in(own, ["*"]) if os.path.isdir(own) else []:
            digest = hashlib.sha1(seed).hexdigest()
            seen.add(digest)
            with open(os.path.join(folder, digest), "wb") as f:
                f.write(seed)
        for prefix in prefixes:
            for seed in seeds:
                data = prefix + seed
                digest = hashlib.sha1(data).hexdigest()
                if digest in seen:
                    continue
                seen.add(digest)
                with open(os.path.join(folder, digest), "wb") as f:
                    f.write(data)
                count += 1
                if count >= MAX_SEEDS:
                    return


def head_index_body(written_ns, entries):
    """The bytes of a chat history index without its checksum: the magic, the
    time, then per entry its name, stamp and head (or none)."""
    def u64(v):
        return struct.pack("<Q", v & 0xFFFFFFFFFFFFFFFF)

    def text(b):
        return u64(len(b)) + b

    out = b"ZVHEADS1" + u64(written_ns) + u64(len(entries))
    for name, stamp, head in entries:
        out += text(name) + b"".join(u64(v) for v in stamp)
        if head is None:
            out += b"\x00"
            continue
        chat_id, title, provider, created, updated, messages = head
        out += b"\x01" + text(chat_id) + text(title) + text(provider) + u64(created) + u64(updated) + u64(messages)
    return out


def fnv1a(b):
    h = 1469598103934665603
    for c in b:
        h = ((h ^ c) * 1099511628211) & 0xFFFFFFFFFFFFFFFF
    return h


def main():
    warnings.simplefilter("ignore")
    out = sys.argv[1]
    if os.path.isdir(out):
        shutil.rmtree(out)
    c = Corpus(out)
    tmp = tempfile.mkdtemp(prefix="zelvo-corpus-")
    try:
        # Documents the reader tests build, and the images of the page-image tests.
        sys.path.insert(0, os.path.join(TESTS, "core", "documents"))
        import make_fixtures  # noqa: E402
        docs = os.path.join(tmp, "docs")
        os.makedirs(docs)
        make_fixtures.make_archives(docs)
        # The bombs and the budget archive inflate hundreds of megabytes: they test
        # the limits (in the reader's own tests), and would only slow every run.
        for name in ("bomb.zip", "bomb.docx", "bomb.udf", "budget.zip"):
            os.remove(os.path.join(docs, name))
        archives = files_in(docs, ["*.zip", "*.udf", "*.docx", "uzantisiz_zip"])
        images = os.path.join(tmp, "images")
        subprocess.run(["sh", os.path.join(TESTS, "core", "page_images", "make_images.sh"), images],
                       check=False, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        pdfs = files_in(os.path.join(TESTS, "ui", "fixtures"), ["*.pdf"])

        all_json = json_values(literals(glob.glob(os.path.join(TESTS, "core", "*", "*.cpp"))
                                        + glob.glob(os.path.join(TESTS, "app", "*", "*.cpp"))))
        c.put("json", all_json)
        c.put("settings", json_values(literals(test_files("app/settings", "app/startup"))))
        chats = literals(test_files("core/chats", "app/history", "app/chat"))
        c.put("saved_chat", json_values(chats))
        c.put("chat_head", json_values(chats))
        c.put("petition", literals(test_files("core/petition", "app/petition")))
        rules = literals(test_files("core/rules", "app/rules"))
        defaults = files_in(os.path.join(TESTS, "core", "rules", "default-rules"), ["*"])
        c.put("rule", defaults + [b for b in rules if b"---" in b or b"\n" in b])
        c.put("firm", json_values(literals(test_files("core/rules", "app/firm"))))
        c.put("sync_state", json_values(rules))
        provider = literals(test_files("core/chat", "fakes", "core/turn", "app/ask"))
        c.put("sse", as_events(provider) + [b for b in provider if b"data:" in b], prefixes=(b"\x00", b"\x01", b"\x07"))
        for target in ("stream_anthropic", "stream_openai", "stream_gemini"):
            c.put(target, as_events(provider) + [b for b in provider if b"data:" in b], prefixes=(b"\xff", b"\x03"))
        mcp = literals(test_files("core/mcp", "fakes", "app/research"))
        c.put("mcp_reply", json_values(mcp), prefixes=(b"\x00",))
        c.put("mcp_reply", as_events(mcp) + [b for b in mcp if b"data:" in b], prefixes=(b"\x01",))
        research = literals(test_files("core/archive", "app/research", "app/reading", "fakes"))
        c.put("research", research, prefixes=(b"\x00", b"\x01"))
        agents = literals(test_files("core/agents", "core/turn"))
        c.put("agent_event", [line for line in lines_of(agents) if jsonish(line)],
              prefixes=tuple(bytes([k]) for k in range(5)))
        c.put("minisign", [], prefixes=(b"\x00", b"\x01"))
        updater = literals(test_files("core/updater", "app/updater"))
        c.put("update_feed", json_values(updater))
        c.put("update_archive", [b for b in updater if b"/" in b] + [b"1.2.3", b"2.0.0-beta.1+build.5"])
        c.put("document_zip", archives, prefixes=(b"\x00", b"\x01", b"\x02", b"\x03", b"\x80"))
        markup = literals(test_files("core/documents", "core/web", "core/templates"))
        c.put("markup_text", [b for b in markup if b"<" in b], prefixes=(b"\x00", b"\x01", b"\x03"))
        c.put("web_html", [b for b in literals(test_files("core/web", "fakes")) if b"<" in b])
        c.put("tiff", files_in(images, ["*.tif"]))
        c.put("png_fit", files_in(images, ["*.png"]) + [make_fixtures.png_bytes(40, 30)])
        c.put("pdf_helper", pdfs)
        answers = [b"ZPDF1 OK 2\nP 5\nbir\n\nP 0\nEND\n", b"ZPDF1 ERR 9\nbozuk pdf"]
        c.put("pdf_answer", answers)
        templates = [a for a in archives if b"content.xml" in a or b"word/document.xml" in a]
        template_xml = [b for b in literals(test_files("core/templates", "core/template_edit")) if b"<" in b]
        c.put("template_description", templates + template_xml, prefixes=(b"\x00", b"\x01", b"\x02"))
        c.put("template_edit", templates, prefixes=(b"\x00", b"\x01", b"\x02", b"\x03"))
        uyap = literals(test_files("core/uyap", "fakes", "app/uyap"))
        c.put("uyap_reply", [b"Set-Cookie: JSESSIONID=abc; Path=/\n\n" + b for b in uyap] + uyap)
        uets = literals(test_files("core/uets", "fakes", "app/uets"))
        c.put("uets_reply", [b"Content-Type: application/json\n\n" + b for b in json_values(uets)]
              + [b"Content-Type: text/html\n\n<html>yasak</html>"], prefixes=(b"\x00\x64", b"\x01\x2f", b"\x01\x2d"))
        cases = json_values(literals(test_files("core/uyap", "fakes", "app/uyap")))
        c.put("uyap_cases", cases)
        portal = literals(test_files("app/portals"))
        urls = [b for b in portal if b.startswith(b"http")]
        home = b"https://vatandas.uyap.gov.tr/main/jsp/vatandas/vatandas_dosyalari_sorgula.ajx"
        c.put("portals", [b"\x00" + u + b"\n" for u in urls]
              + [b"\x01" + home + b"\n" + j for j in json_values(portal)]
              + [b"\x00" + home + b"\n" + b for b in portal if b"=" in b and not b.startswith(b"http")])
        installer = literals(test_files("core/agents"))
        c.put("installer_output", [b for b in installer if b"\n" in b or b"\r" in b or b"\x1b" in b],
              prefixes=(b"\x00", b"\x06", b"\x7f", b"\xc3"))
        heads = [
            head_index_body(0, []),
            head_index_body(1766790000000000000, [
                (b"a1b2.json", (812, 1766790000000000000, 1766790000000000001, 4242),
                 (b"a1b2", "Kira tespiti davası".encode(), b"anthropic", 1766780000, 1766790000, 6)),
                (b"notes.txt", (5, -1, 2**63, 7), None),
                (b"c3d4.json", (0, 0, 0, 0), (b"", b"", b"", 0, 2**64 - 1, 2**64 - 1)),
            ]),
        ]
        c.put("head_index", [b"\x00" + h + struct.pack("<Q", fnv1a(h)) for h in heads] + [b"\x01" + h for h in heads])
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()

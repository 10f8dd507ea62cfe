// Independent readers of the archives and documents the writers produce:
// python3's zipfile, unzip -t and LibreOffice headless, each run as a real child
// process with HOME pointing into the test's own folder.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/fs.h"
#include "base/json.h"
#include "base/process.h"

namespace zelvo::testing {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/zelvo-test-XXXXXX";
    path_ = ::mkdtemp(pattern.data()) ? fs::path(pattern) : fs::path();
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Runs the program to its end; the output on success, a failed test otherwise.
inline std::string run_tool(const std::vector<std::string>& argv, const fs::path& home) {
  ProcessOptions options;
  options.argv = argv;
  options.env_overrides = {{"HOME", home.string()},
                           {"XDG_CONFIG_HOME", (home / "config").string()},
                           {"XDG_CACHE_HOME", (home / "cache").string()},
                           {"XDG_DATA_HOME", (home / "data").string()},
                           {"XDG_RUNTIME_DIR", home.string()}};
  auto out = run_and_capture(options, {}, std::chrono::minutes(2));
  if (!out) {
    ADD_FAILURE() << argv[0] << ": " << out.error();
    return {};
  }
  EXPECT_TRUE(out->status.success()) << argv[0] << " failed: " << out->err;
  return out->out;
}

inline fs::path save(const fs::path& dir, const std::string& name, std::string_view bytes) {
  const fs::path path = dir / name;
  EXPECT_TRUE(write_file_atomic(path, bytes).has_value());
  return path;
}

// Per entry, in archive order: name, date_time, mode (external attributes >> 16),
// create_system, compress_type, CRC, compress_size, file_size, extra (hex), raw
// (SHA-256 of the stored, still compressed bytes) and data (the content, latin-1).
inline Json zip_entries(const fs::path& archive, const fs::path& home) {
  static const char* kScript = R"PY(
import hashlib, json, struct, sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
out = []
with open(sys.argv[1], 'rb') as f:
    for i in z.infolist():
        f.seek(i.header_offset)
        head = f.read(30)
        n, m = struct.unpack('<HH', head[26:30])
        f.seek(i.header_offset + 30 + n + m)
        raw = f.read(i.compress_size)
        out.append({'name': i.filename, 'date_time': list(i.date_time), 'mode': i.external_attr >> 16,
                    'create_system': i.create_system, 'compress_type': i.compress_type, 'crc': i.CRC,
                    'compress_size': i.compress_size, 'file_size': i.file_size, 'extra': i.extra.hex(),
                    'raw': hashlib.sha256(raw).hexdigest(), 'data': z.read(i).decode('latin-1')})
print(json.dumps(out))
)PY";
  const std::string text = run_tool({"python3", "-c", kScript, archive.string()}, home);
  auto json = parse_json_strict(text);
  EXPECT_TRUE(json.has_value()) << text;
  return json ? *json : Json::array();
}

// `unzip -t` accepts the archive (every entry inflates with a matching CRC).
inline bool unzip_accepts(const fs::path& archive, const fs::path& home) {
  ProcessOptions options;
  options.argv = {"unzip", "-tq", archive.string()};
  options.env_overrides = {{"HOME", home.string()}};
  auto out = run_and_capture(options, {}, std::chrono::minutes(1));
  return out && out->status.success();
}

// The document's text as LibreOffice reads it (UTF-8), with a profile of its own.
inline std::string libreoffice_text(const fs::path& document, const fs::path& work) {
  const fs::path out = work / "lo-out";
  fs::create_directories(out);
  run_tool({"soffice", "-env:UserInstallation=file://" + (work / "lo-profile").string(), "--headless", "--norestore",
            "--convert-to", "txt:Text (encoded):UTF8", "--outdir", out.string(), document.string()},
           work);
  auto text = read_file(out / (document.stem().string() + ".txt"));
  EXPECT_TRUE(text.has_value()) << "LibreOffice wrote no text for " << document;
  return text ? *text : std::string();
}

// A Word template written by python3's zipfile, not by our writer: its parts use
// other dates, stored and differently deflated entries and an extra field, so a
// copy that recompressed or re-dated them would show. `document_xml` is the text
// of word/document.xml; the header part holds "ANTET".
inline std::string word_template(const std::string& document_xml, const fs::path& work) {
  static const char* kScript = R"PY(
import sys, zipfile
doc = open(sys.argv[1], encoding='utf-8').read()
W = 'http://schemas.openxmlformats.org/wordprocessingml/2006/main'
R = 'http://schemas.openxmlformats.org/officeDocument/2006/relationships'
parts = [
 ('[Content_Types].xml', '<?xml version="1.0" encoding="UTF-8" standalone="yes"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Default Extension="png" ContentType="image/png"/><Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/><Override PartName="/word/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml"/><Override PartName="/word/header1.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.header+xml"/></Types>', zipfile.ZIP_DEFLATED, 9, (2021, 5, 6, 7, 8, 10)),
 ('_rels/.rels', '<?xml version="1.0" encoding="UTF-8" standalone="yes"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/></Relationships>', zipfile.ZIP_STORED, None, (2022, 1, 2, 3, 4, 6)),
 ('word/document.xml', doc, zipfile.ZIP_DEFLATED, 1, (2023, 3, 3, 3, 3, 4)),
 ('word/_rels/document.xml.rels', '<?xml version="1.0" encoding="UTF-8" standalone="yes"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/><Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/header" Target="header1.xml"/></Relationships>', zipfile.ZIP_DEFLATED, 1, (2023, 3, 3, 3, 3, 4)),
 ('word/styles.xml', '<?xml version="1.0" encoding="UTF-8" standalone="yes"?><w:styles xmlns:w="%s"><w:style w:type="paragraph" w:default="1" w:styleId="Normal"><w:name w:val="Normal"/></w:style></w:styles>' % W + ' ' * 400, zipfile.ZIP_DEFLATED, 1, (2020, 2, 29, 23, 59, 58)),
 ('word/header1.xml', '<?xml version="1.0" encoding="UTF-8" standalone="yes"?><w:hdr xmlns:w="%s"><w:p><w:r><w:t>ANTET</w:t></w:r></w:p></w:hdr>' % W, zipfile.ZIP_STORED, None, (2019, 12, 31, 12, 0, 0)),
 ('word/media/image1.png', '\x89PNG not really', zipfile.ZIP_STORED, None, (2018, 6, 1, 0, 0, 0)),
]
with zipfile.ZipFile(sys.argv[2], 'w') as z:
    for name, data, method, level, when in parts:
        info = zipfile.ZipInfo(name, when)
        info.compress_type = method
        info.external_attr = 0o100600 << 16
        if name == 'word/styles.xml':
            info.extra = b'\xfe\xca\x00\x00'
        z.writestr(info, data.encode('utf-8'), compresslevel=level)
)PY";
  const fs::path doc = work / "template-document.xml";
  const fs::path out = work / "template.docx";
  EXPECT_TRUE(write_file_atomic(doc, document_xml).has_value());
  run_tool({"python3", "-c", kScript, doc.string(), out.string()}, work);
  auto bytes = read_file(out);
  EXPECT_TRUE(bytes.has_value());
  return bytes ? *bytes : std::string();
}

// A template body: a letterhead-like paragraph, a table, two section
// properties (the last one with a header reference) and what follows it.
inline std::string word_template_document(std::string_view body_paragraphs = "<w:p><w:r><w:t>Eski</w:t></w:r></w:p>") {
  return std::string(
             "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
             "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
             "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><w:body>") +
         std::string(body_paragraphs) +
         "<w:tbl><w:tr><w:tc><w:p><w:r><w:t>Hücre</w:t></w:r></w:p></w:tc></w:tr></w:tbl>"
         "<w:p><w:pPr><w:sectPr><w:pgSz w:w=\"11906\" w:h=\"16838\"/></w:sectPr></w:pPr></w:p>"
         "<w:sectPr><w:headerReference w:type=\"default\" r:id=\"rId2\"/><w:pgSz w:w=\"11906\" w:h=\"16838\"/>"
         "<w:pgMar w:top=\"1134\" w:right=\"1134\" w:bottom=\"1134\" w:left=\"1134\" w:header=\"500\" "
         "w:footer=\"500\" w:gutter=\"0\"/></w:sectPr></w:body></w:document>";
}

// A UDF as python3's zipfile and XML parser read it: "text", the character data
// of the template's content element (CDATA sections joined), and "runs", the
// slice of that text each content element points at (UTF-16 offsets), and
// "paragraphs", for each paragraph [element name, slice] of every element in it
// that points into the text.
inline Json udf_by_python(const fs::path& archive, const fs::path& home) {
  static const char* kScript = R"PY(
import json, sys, zipfile, xml.etree.ElementTree as ET
root = ET.fromstring(zipfile.ZipFile(sys.argv[1]).read('content.xml'))
text = root.find('content').text or ''
units = text.encode('utf-16-le')
runs = []
for c in root.iter('content'):
    if c.get('startOffset') is None:
        continue
    o, n = int(c.get('startOffset')), int(c.get('length'))
    runs.append(units[2 * o:2 * (o + n)].decode('utf-16-le'))
paragraphs = []
for p in root.iter('paragraph'):
    paragraphs.append([[e.tag, units[2 * int(e.get('startOffset')):2 * (int(e.get('startOffset')) + int(e.get('length')))].decode('utf-16-le')]
                       for e in p.iter() if e is not p and e.get('startOffset') is not None])
print(json.dumps({'text': text, 'runs': runs, 'paragraphs': paragraphs}))
)PY";
  const std::string out = run_tool({"python3", "-c", kScript, archive.string()}, home);
  auto json = parse_json_strict(out);
  EXPECT_TRUE(json.has_value()) << out;
  return json ? *json : Json::object();
}

inline bool have_libreoffice() { return find_program("soffice").has_value(); }

}  // namespace zelvo::testing

/*
 * Builds a one-sheet .xlsx in memory. The worksheet XML is assembled row by row from the cells,
 * five fixed parts (content types, package and workbook relationships, workbook, styles) go around
 * it, and libzip packs all six into an archive held in a memory buffer. The header row uses bold
 * style 1 and is frozen, and data rows start at row 2. Any libzip failure throws
 * std::runtime_error after the archive is discarded.
 */
#include "store/rankXlsx.hpp"

#include <zip.h>

#include <memory>
#include <stdexcept>

#include "importexport/importexport.hpp"

namespace mz::svc::store::rank {

namespace {

// Text for an XML element or attribute; characters XML 1.0 cannot hold are dropped.
std::string xmlText(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  // Escapes the four markup characters and drops control bytes below 0x20 except tab, LF and CR.
  // Bytes from 0x80 up pass through unchanged, so UTF-8 text stays intact; apostrophes are kept
  // because every attribute here is double-quoted.
  for (unsigned char ch : s) {
    switch (ch) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default:
        if (ch < 0x20 && ch != '\t' && ch != '\n' && ch != '\r') break;
        out += static_cast<char>(ch);
    }
  }
  return out;
}

// Turns a 0-based index into column letters in bijective base 26 (0 → A, 25 → Z, 26 → AA). For 27,
// i becomes 28, which gives B; then i = 1 puts A in front, giving AB.
std::string column(std::size_t i) {
  std::string s;
  ++i;
  while (i) {
    s.insert(s.begin(), static_cast<char>('A' + (i - 1) % 26));
    i = (i - 1) / 26;
  }
  return s;
}

std::string cellXml(const XlsxCell& c, const std::string& ref, bool bold) {
  const std::string style = bold ? " s=\"1\"" : "";
  // Strings are written inline, so no shared-strings part is needed, and xml:space="preserve"
  // keeps leading and trailing spaces.
  if (const auto* s = std::get_if<std::string>(&c))
    return "<c r=\"" + ref + "\" t=\"inlineStr\"" + style + "><is><t xml:space=\"preserve\">" + xmlText(*s) +
           "</t></is></c>";
  if (const auto* n = std::get_if<std::int64_t>(&c)) return "<c r=\"" + ref + "\"" + style + "><v>" + std::to_string(*n) + "</v></c>";
  // An empty (monostate) cell writes nothing. Later cells keep their own letters because each ref
  // comes from the cell's index, not its place in the output.
  return {};
}

}  // namespace

std::string xlsx(const std::string& sheetName, const std::vector<std::string>& header,
                 const std::vector<std::vector<XlsxCell>>& rows) {
  // The frozen pane below row 1 keeps the header in view while scrolling.
  std::string sheet =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetViews><sheetView "
      "workbookViewId=\"0\"><pane ySplit=\"1\" topLeftCell=\"A2\" activePane=\"bottomLeft\" state=\"frozen\"/>"
      "</sheetView></sheetViews><sheetData>";
  sheet += "<row r=\"1\">";
  for (std::size_t i = 0; i < header.size(); ++i) sheet += cellXml(header[i], column(i) + "1", true);
  sheet += "</row>";
  for (std::size_t r = 0; r < rows.size(); ++r) {
    // Data rows are numbered from 2, below the header.
    const auto n = std::to_string(r + 2);
    sheet += "<row r=\"" + n + "\">";
    for (std::size_t i = 0; i < rows[r].size(); ++i) sheet += cellXml(rows[r][i], column(i) + n, false);
    sheet += "</row>";
  }
  sheet += "</sheetData></worksheet>";

  const std::string types =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
      "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
      "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
      "<Override PartName=\"/xl/workbook.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
      "<Override PartName=\"/xl/worksheets/sheet1.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
      "<Override PartName=\"/xl/styles.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>"
      "</Types>";
  const std::string rels =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"rId1\" "
      "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
      "Target=\"xl/workbook.xml\"/></Relationships>";
  const std::string workbook =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
      "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets><sheet name=\"" +
      xmlText(sheetName) + "\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>";
  const std::string workbookRels =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"rId1\" "
      "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
      "Target=\"worksheets/sheet1.xml\"/><Relationship Id=\"rId2\" "
      "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" "
      "Target=\"styles.xml\"/></Relationships>";
  // cellXfs entry 1 uses the bold font 1, which is what s="1" in cellXml refers to; entry 0 is the
  // plain default.
  const std::string styles =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
      "<fonts count=\"2\"><font><sz val=\"11\"/><name val=\"Calibri\"/></font>"
      "<font><b/><sz val=\"11\"/><name val=\"Calibri\"/></font></fonts>"
      "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill>"
      "<fill><patternFill patternType=\"gray125\"/></fill></fills>"
      "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>"
      "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs>"
      "<cellXfs count=\"2\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>"
      "<xf numFmtId=\"0\" fontId=\"1\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyFont=\"1\"/></cellXfs>"
      "</styleSheet>";

  // Archive paths and their contents. zip_source_buffer with freep 0 does not copy, so these
  // strings must live until zip_close, which they do as locals.
  const std::pair<const char*, const std::string*> parts[] = {
      {"[Content_Types].xml", &types}, {"_rels/.rels", &rels},         {"xl/workbook.xml", &workbook},
      {"xl/_rels/workbook.xml.rels", &workbookRels}, {"xl/styles.xml", &styles}, {"xl/worksheets/sheet1.xml", &sheet}};

  zip_error_t err;
  zip_error_init(&err);
  // An empty memory source; zip_close fills it with the finished archive.
  zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &err);
  if (!src) throw std::runtime_error("zip: cannot create buffer");
  // The extra reference keeps src alive after zip_close releases the archive's hold on it; the
  // guard drops that reference on every exit path.
  zip_source_keep(src);
  std::unique_ptr<zip_source_t, void (*)(zip_source_t*)> guard(src, zip_source_free);
  zip_t* za = zip_open_from_source(src, ZIP_TRUNCATE, &err);
  if (!za) throw std::runtime_error(std::string("zip: ") + zip_error_strerror(&err));
  for (const auto& [name, bytes] : parts) {
    zip_source_t* data = zip_source_buffer(za, bytes->data(), bytes->size(), 0);
    if (!data || zip_file_add(za, name, data, ZIP_FL_ENC_UTF_8) < 0) {
      // A source that zip_file_add did not take must be freed here; zip_discard then closes the
      // archive without writing it.
      if (data) zip_source_free(data);
      const std::string msg = zip_strerror(za);
      zip_discard(za);
      throw std::runtime_error("zip: " + msg);
    }
  }
  // zip_close writes all six parts into src. On failure the archive stays open, so it is discarded
  // before throwing.
  if (zip_close(za) != 0) {
    const std::string msg = zip_strerror(za);
    zip_discard(za);
    throw std::runtime_error("zip: " + msg);
  }
  // src now holds the finished archive and is passed to importexport::readArchive for the return
  // value.
  return importexport::readArchive(src);
}

}  // namespace mz::svc::store::rank

// A corpus of book files written by the test itself (text in every encoding, the heading forms
// authors use, Word documents with heading styles, list numbering and footnotes, ODT, EPUB,
// damaged UTF-8): each is written to a temp folder, read back and imported, and every one must
// come out with the expected volumes, chapters, titles and text, and with every line of the
// author's text in a chapter, the intro, the title or a warning that names it.
#include <gtest/gtest.h>
#include <iconv.h>
#include <zip.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <sstream>

#include "importexport/importexport.hpp"

namespace fs = std::filesystem;
using namespace mz::importexport;

namespace {

// Owns a temp directory, named with two random numbers, for the life of one test; every case's
// bytes are written into it and read back, so the importer is given bytes that went through a real
// file rather than the literal in memory.
class Folder {
 public:
  Folder() {
    std::random_device rd;
    path_ = fs::temp_directory_path() / ("mz-corpus-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(path_);
  }
  ~Folder() {
    // The error_code overload of remove_all does not throw, so a failed cleanup cannot throw out
    // of the destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  // The inner scope closes the ofstream, flushing it, before the ifstream opens the same path;
  // both streams are binary, so CR LF pairs, BOMs and NUL bytes come back unchanged. Writing the
  // same name twice overwrites the earlier file.
  std::string roundTrip(const std::string& name, const std::string& bytes) const {
    {
      std::ofstream f(path_ / name, std::ios::binary);
      f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    std::ifstream f(path_ / name, std::ios::binary);
    std::ostringstream ss;
    // Streaming rdbuf copies the whole file, including the NUL bytes that UTF-16 text is full of,
    // which line-based reads would not keep intact.
    ss << f.rdbuf();
    return ss.str();
  }

 private:
  fs::path path_;
};

// Converts UTF-8 text to the named charset with a single iconv call; the EXPECTs report a failure
// without stopping the test. Explicit-endian targets such as UTF-16LE are written without a BOM,
// so the cases that want one prepend it by hand.
std::string recode(const char* to, const std::string& utf8) {
  iconv_t cd = iconv_open(to, "UTF-8");
  EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
  // Four output bytes per input byte plus 16 is more than any target here needs: UTF-16 takes at
  // most two bytes per UTF-8 byte, and GB18030 takes at most four bytes per character.
  std::string out(utf8.size() * 4 + 16, '\0');
  char* in = const_cast<char*>(utf8.data());
  std::size_t inLeft = utf8.size(), outLeft = out.size();
  char* o = out.data();
  // The whole input is converted in one call, so a character the target cannot hold makes the call
  // fail, and the failure names the target charset.
  EXPECT_NE(iconv(cd, &in, &inLeft, &o, &outLeft), static_cast<std::size_t>(-1)) << to;
  iconv_close(cd);
  // What is left of the buffer is unused. For example, "第" is 3 UTF-8 bytes, so the buffer is
  // 3*4+16 = 28; as UTF-16LE it takes 2 bytes, outLeft ends at 26, and the result is 2 bytes long.
  out.resize(out.size() - outLeft);
  return out;
}

// Builds a ZIP archive in memory with libzip and returns its bytes; entries are added in the order
// given, which puts "mimetype" first in the ODT and EPUB files.
std::string zipOf(const std::vector<std::pair<std::string, std::string>>& entries) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &err);
  // zip_source_keep adds a reference, so the buffer source survives zip_close, which writes the
  // archive into it and then releases the archive's hold; zip_source_free at the end drops the
  // last reference.
  zip_source_keep(src);
  zip_t* za = zip_open_from_source(src, ZIP_TRUNCATE, &err);
  for (const auto& [name, bytes] : entries)
    zip_file_add(za, name.c_str(), zip_source_buffer(za, bytes.data(), bytes.size(), 0), 0);
  // zip_source_buffer is given freep 0, so it points into the strings of entries instead of owning
  // them; they must stay alive until zip_close reads them here, and they do, because entries
  // belongs to the caller for the whole call.
  EXPECT_EQ(zip_close(za), 0);
  zip_source_open(src);
  // The archive's length comes from seeking to the end and calling tell; the read then starts
  // again from offset 0.
  zip_source_seek(src, 0, SEEK_END);
  std::string out(static_cast<std::size_t>(zip_source_tell(src)), '\0');
  zip_source_seek(src, 0, SEEK_SET);
  zip_source_read(src, out.data(), out.size());
  zip_source_close(src);
  zip_source_free(src);
  return out;
}

// Every WordprocessingML root element below gets this namespace declaration, so its w: prefixes
// resolve.
const char* const kW = "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"";

// A DOCX with the parts Word, an office suite and a converter write: document, styles, and
// numbering and footnotes when given. The heading styles carry ids as Chinese Word writes them
// ("1", "2"), so only their names say what they are.
std::string docx(const std::string& body, const std::string& numbering = "", const std::string& footnotes = "") {
  // "ChapterHead" takes its heading level from "1" through basedOn, and list numbering numId 7
  // from its own pPr. A paragraph in that style is numbered without any numPr of its own. "a3" is
  // named Title, which marks the book's title paragraph.
  const std::string styles =
      std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:styles ") + kW +
      "><w:style w:type=\"paragraph\" w:styleId=\"a\"><w:name w:val=\"Normal\"/></w:style>"
      "<w:style w:type=\"paragraph\" w:styleId=\"1\"><w:name w:val=\"heading 1\"/><w:basedOn w:val=\"a\"/>"
      "<w:pPr><w:outlineLvl w:val=\"0\"/></w:pPr></w:style>"
      "<w:style w:type=\"paragraph\" w:styleId=\"2\"><w:name w:val=\"heading 2\"/><w:basedOn w:val=\"a\"/>"
      "<w:pPr><w:outlineLvl w:val=\"1\"/></w:pPr></w:style>"
      "<w:style w:type=\"paragraph\" w:styleId=\"ChapterHead\"><w:name w:val=\"Chapter Head\"/><w:basedOn w:val=\"1\"/>"
      "<w:pPr><w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"7\"/></w:numPr></w:pPr></w:style>"
      "<w:style w:type=\"paragraph\" w:styleId=\"a3\"><w:name w:val=\"Title\"/><w:basedOn w:val=\"a\"/></w:style>"
      "</w:styles>";
  // A minimal package: the content-types part is an empty Types element, so only the part paths
  // say what each part is. The body ends with sectPr, the way Word ends a document body.
  std::vector<std::pair<std::string, std::string>> parts = {
      {"[Content_Types].xml", "<?xml version=\"1.0\"?><Types/>"},
      {"word/document.xml", std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:document ") + kW + "><w:body>" +
                                body + "<w:sectPr/></w:body></w:document>"},
      {"word/styles.xml", styles}};
  // The numbering and footnotes parts are added only when given, so most DOCX cases have neither.
  if (!numbering.empty())
    parts.push_back({"word/numbering.xml", std::string("<?xml version=\"1.0\"?><w:numbering ") + kW + ">" + numbering +
                                               "</w:numbering>"});
  // The separator footnote with id -1 holds no text. notes.docx expects "1 条" footnote, so the
  // importer must not count it.
  if (!footnotes.empty())
    parts.push_back({"word/footnotes.xml",
                     std::string("<?xml version=\"1.0\"?><w:footnotes ") + kW +
                         "><w:footnote w:type=\"separator\" w:id=\"-1\"><w:p><w:r><w:separator/></w:r></w:p></w:footnote>" +
                         footnotes + "</w:footnotes>"});
  return zipOf(parts);
}

// Builds one paragraph with one run. pPr is emitted only when a style or extra is given; extra is
// raw XML placed after pStyle, used for a direct numPr. The text goes in unescaped, and
// xml:space="preserve" keeps its edge spaces.
std::string p(const std::string& text, const std::string& style = "", const std::string& extra = "") {
  std::string ppr = style.empty() && extra.empty() ? "" : "<w:pPr>" + (style.empty() ? "" : "<w:pStyle w:val=\"" + style + "\"/>") + extra + "</w:pPr>";
  return "<w:p>" + ppr + "<w:r><w:t xml:space=\"preserve\">" + text + "</w:t></w:r></w:p>";
}

// P1 is an automatic style whose parent is "Title", so a P1 paragraph is the title only through
// that parent. No styles.xml is written.
std::string odt(const std::string& body) {
  return zipOf({{"mimetype", "application/vnd.oasis.opendocument.text"},
                {"content.xml",
                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document-content "
                 "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
                 "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
                 "xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\"><office:automatic-styles>"
                 "<style:style style:name=\"P1\" style:family=\"paragraph\" style:parent-style-name=\"Title\"/>"
                 "</office:automatic-styles><office:body><office:text>" +
                     body + "</office:text></office:body></office:document-content>"}});
}

// The head title differs from the h1 in the EPUB case ("一" against "十年生死"); the expected outline
// uses the h1, so this shows which one becomes the chapter title.
std::string xhtml(const std::string& title, const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?><html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>" + title +
         "</title></head><body>" + body + "</body></html>";
}

// Each document gets manifest id "c<i>" and a spine itemref in vector order, so the reading order
// is the order of docs. Hrefs are relative to OEBPS/content.opf, the rootfile container.xml names.
// The package document is zipped last, so archive order is not the reading order.
std::string epub(const std::string& title, const std::vector<std::pair<std::string, std::string>>& docs) {
  std::string manifest, spine;
  std::vector<std::pair<std::string, std::string>> parts = {
      {"mimetype", "application/epub+zip"},
      {"META-INF/container.xml",
       "<?xml version=\"1.0\"?><container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">"
       "<rootfiles><rootfile full-path=\"OEBPS/content.opf\" media-type=\"application/oebps-package+xml\"/>"
       "</rootfiles></container>"}};
  for (std::size_t i = 0; i < docs.size(); ++i) {
    const std::string id = "c" + std::to_string(i);
    manifest += "<item id=\"" + id + "\" href=\"text/" + docs[i].first + "\" media-type=\"application/xhtml+xml\"/>";
    spine += "<itemref idref=\"" + id + "\"/>";
    parts.push_back({"OEBPS/text/" + docs[i].first, docs[i].second});
  }
  // The cover page is outside the reading order.
  manifest += "<item id=\"cover\" href=\"cover.xhtml\" media-type=\"application/xhtml+xml\"/>";
  // The cover comes after the chapters in the spine but is marked non-linear. Its text appears in
  // no case's words, so if it were imported the accounting check would find an extra line.
  spine += "<itemref idref=\"cover\" linear=\"no\"/>";
  parts.push_back({"OEBPS/cover.xhtml", xhtml("封面", "<p>封面图片说明</p>")});
  parts.push_back({"OEBPS/content.opf",
                   "<?xml version=\"1.0\"?><package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\">"
                   "<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title>" +
                       title + "</dc:title></metadata><manifest>" + manifest + "</manifest><spine>" + spine +
                       "</spine></package>"});
  return zipOf(parts);
}

// Returns n copies of s; n of zero or less gives an empty string.
std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

struct Case {
  std::string name;   // file name, also the fallback title
  std::string bytes;  // the file
  // The author's words in the file, line by line, as they must come out (titles, headings,
  // paragraphs; what only shapes the file, such as 《》 or "简介：", is not in it).
  std::vector<std::string> words;
  // The charset the importer must report for text files, or the format name ("DOCX", "ODT",
  // "EPUB") for the others.
  std::string encoding;
  // For files with no title in them, this is the file stem ("damaged", "notes"), the fallback the
  // name field describes.
  std::string title;
  std::string intro;
  // The volume part is empty when the book has no volume headings.
  std::vector<std::string> outline;   // "volume|chapter|text", "\n" between paragraphs
  std::vector<std::string> warnings;  // a warning containing each
  // These titles are left out of the word accounting, since the author never wrote them.
  std::vector<std::string> made = {}; // chapter titles the importer adds ("前言", "卷首语")
};

// Flattens a result into "volume|chapter|text" strings in reading order, the form of
// Case::outline. A volume with no chapters adds nothing, so the export test checks its empty
// volume separately.
std::vector<std::string> outline(const ImportResult& r) {
  std::vector<std::string> out;
  for (const auto& v : r.volumes)
    for (const auto& c : v.chapters) out.push_back(v.title + "|" + c.title + "|" + c.text);
  return out;
}

// Splits on '\n' and drops empty pieces: "a\n\nb\n" gives {"a","b"}, and "" gives {}. pos runs to
// size()+1 after the last piece, which ends the loop.
std::vector<std::string> splitLinesOf(const std::string& s) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos <= s.size()) {
    auto end = s.find('\n', pos);
    if (end == std::string::npos) end = s.size();
    if (end > pos) out.push_back(s.substr(pos, end - pos));
    pos = end + 1;
  }
  return out;
}

// Nothing dropped silently: the author's lines, less those a warning names, are exactly the
// lines that came out (footnote marks "[注N]" are the importer's and are taken off first).
void expectEveryWordAccountedFor(const Case& c, const ImportResult& r) {
  // Takes "[注N]" and one following space out of a line: "长安城很大[注1]。" becomes "长安城很大。", and "[注1]
  // 唐代的都城。" becomes "唐代的都城。", both as the case's words have them.
  static const std::regex noteMark(R"(\[注\d+\] ?)");
  std::vector<std::string> out;
  // A title equal to the file stem came from the name, not from the author, so it is not output;
  // damaged.txt's title "damaged" is skipped this way.
  if (r.title != fs::path(c.name).stem().string()) out.push_back(r.title);
  for (auto& l : splitLinesOf(r.intro)) out.push_back(l);
  for (const auto& v : r.volumes) {
    if (!v.title.empty()) out.push_back(v.title);
    for (const auto& ch : v.chapters) {
      if (std::find(c.made.begin(), c.made.end(), ch.title) == c.made.end()) out.push_back(ch.title);
      for (auto& l : splitLinesOf(ch.text)) {
        std::string clean = std::regex_replace(l, noteMark, "");
        // A line that was only a note mark leaves nothing and is not counted.
        if (!clean.empty()) out.push_back(clean);
      }
    }
  }
  std::vector<std::string> in;
  for (const auto& w : c.words) {
    const bool warned = std::any_of(r.warnings.begin(), r.warnings.end(),
                                    [&](const std::string& text) { return text.find(w) != std::string::npos; });
    // A word is dropped from the expected side only when a warning quotes it and it did not come
    // out. "作者：林下" in heads.txt is quoted by "作品信息未导入：作者：林下" and appears nowhere else, so it is
    // dropped. "【第五章】决战" is quoted by a warning but is also a chapter title, so it stays.
    if (!warned || std::find(out.begin(), out.end(), w) != out.end()) in.push_back(w);
  }
  // Sorting makes this a multiset comparison: duplicates count, order does not. Order is checked
  // by the outline comparison in the test.
  std::sort(in.begin(), in.end());
  std::sort(out.begin(), out.end());
  EXPECT_EQ(in, out);
  // When the lines differ, the byte totals give a second, size-only measure of how much text went
  // missing or was added.
  std::size_t charsIn = 0, charsOut = 0;
  for (auto& s : in) charsIn += s.size();
  for (auto& s : out) charsOut += s.size();
  EXPECT_EQ(charsIn, charsOut);
}

std::vector<Case> corpus() {
  std::vector<Case> cases;
  const std::string novel =
      "《剑起青云》\n简介：\n少年负剑出山。\n\n第一卷 风起\n第一章 出山\n　　清晨的雾气还没散尽。\n第二章 下山路\n山路很长。\n"
      "第二卷 雲湧\n第三章 入城\n城門高聳，人聲鼎沸。\n";
  const std::vector<std::string> novelWords = {"剑起青云", "少年负剑出山。", "第一卷 风起", "第一章 出山", "清晨的雾气还没散尽。",
                                               "第二章 下山路", "山路很长。", "第二卷 雲湧", "第三章 入城", "城門高聳，人聲鼎沸。"};
  const std::vector<std::string> novelOutline = {"第一卷 风起|第一章 出山|清晨的雾气还没散尽。", "第一卷 风起|第二章 下山路|山路很长。",
                                                 "第二卷 雲湧|第三章 入城|城門高聳，人聲鼎沸。"};
  // Every '\n' becomes "\r\n" before recoding, so the UTF-16 files get CR LF as two-byte units.
  auto crlf = [](std::string s) {
    std::string out;
    for (char ch : s) out += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    return out;
  };
  // Each encoding, with and without BOM, Windows and Unix line ends.
  cases.push_back({"utf8.txt", novel, novelWords, "UTF-8", "剑起青云", "少年负剑出山。", novelOutline, {}});
  cases.push_back({"utf8-bom.txt", "\xEF\xBB\xBF" + crlf(novel), novelWords, "UTF-8", "剑起青云", "少年负剑出山。", novelOutline, {}});
  cases.push_back({"utf16le.txt", "\xFF\xFE" + recode("UTF-16LE", crlf(novel)), novelWords, "UTF-16LE", "剑起青云",
                   "少年负剑出山。", novelOutline, {}});
  cases.push_back({"utf16be.txt", "\xFE\xFF" + recode("UTF-16BE", novel), novelWords, "UTF-16BE", "剑起青云",
                   "少年负剑出山。", novelOutline, {}});
  // With no BOM, the importer must tell UTF-16LE from the bytes alone.
  cases.push_back({"utf16le-nobom.txt", recode("UTF-16LE", novel), novelWords, "UTF-16LE", "剑起青云", "少年负剑出山。",
                   novelOutline, {}});
  // GBK bytes must be reported under the GB18030 name.
  cases.push_back({"gbk.txt", recode("GBK", crlf(novel)), novelWords, "GB18030", "剑起青云", "少年负剑出山。", novelOutline, {}});
  {
    // A character only GB18030 has (four bytes).
    std::string text = novel + "第四章 𠀀字\n罕见的𠀀字。\n";
    auto words = novelWords;
    // The new chapter follows 第三章 with no volume heading in between, so the outline puts it in
    // 第二卷.
    words.insert(words.end(), {"第四章 𠀀字", "罕见的𠀀字。"});
    auto out = novelOutline;
    out.push_back("第二卷 雲湧|第四章 𠀀字|罕见的𠀀字。");
    cases.push_back({"gb18030.txt", recode("GB18030", text), words, "GB18030", "剑起青云", "少年负剑出山。", out, {}});
  }
  {
    const std::string big5 =
        "《風雨江湖》\n第一章 初見\n那一年的春天，雨下得特別長，城裡的人都說這是多年未見的大雨。\n"
        "第二章 別離\n他們在渡口分手，從此天各一方，誰也沒有再提起那個約定。\n";
    // No 简介 and no volume headings, so the intro and every volume name are expected empty.
    cases.push_back({"big5.txt", recode("BIG5", big5),
                     {"風雨江湖", "第一章 初見", "那一年的春天，雨下得特別長，城裡的人都說這是多年未見的大雨。", "第二章 別離",
                      "他們在渡口分手，從此天各一方，誰也沒有再提起那個約定。"},
                     "BIG5", "風雨江湖", "",
                     {"|第一章 初見|那一年的春天，雨下得特別長，城裡的人都說這是多年未見的大雨。",
                      "|第二章 別離|他們在渡口分手，從此天各一方，誰也沒有再提起那個約定。"},
                     {}});
  }
  {
    // UTF-8 with one stray byte and one character cut in half at the end.
    std::string text = "第一章 雨\n他说\xA0了一句话。\n第二章 晴\n天亮了，云散了，城里的人都出来了\xE4\xB8";
    // The lone \xA0 yields one U+FFFD (EF BF BD), and each of the two bytes of the cut character
    // yields one, three in all, matching "3 个字节". Each warning places a bad byte by line number
    // and the text just before it. The first line is a heading, so the title falls back to the
    // stem.
    cases.push_back({"damaged.txt", text,
                     {"第一章 雨", "他说\xEF\xBF\xBD了一句话。", "第二章 晴", "天亮了，云散了，城里的人都出来了\xEF\xBF\xBD\xEF\xBF\xBD"},
                     "UTF-8", "damaged", "",
                     {"|第一章 雨|他说\xEF\xBF\xBD了一句话。", "|第二章 晴|天亮了，云散了，城里的人都出来了\xEF\xBF\xBD\xEF\xBF\xBD"},
                     {"3 个字节不是有效的 UTF-8", "第 2 行“他说”之后", "第 4 行“了，城里的人都出来了”之后"}});
  }
  {
    // Author's notes and a character list before the first chapter: too long for an intro.
    std::vector<std::string> notes;
    // Each note is "人物", the number, "：" and six copies of a 10-character phrase: 64 characters
    // for i 0–9 and 65 for i 10–23, about 1,550 in all, far past the 500-character intro limit the
    // warning quotes.
    for (int i = 0; i < 24; ++i) notes.push_back("人物" + std::to_string(i) + "：" + repeat("性情温和，擅长剑术。", 6));
    std::string text;
    for (auto& n : notes) text += n + "\n";
    text += "第一章 开端\n故事开始了。\n第二章 发展\n故事继续。\n";
    std::string notesText;
    // The notes are joined with '\n' and no trailing newline, the form chapter text takes in the
    // outline.
    for (auto& n : notes) notesText += (notesText.empty() ? "" : "\n") + n;
    auto words = notes;
    words.insert(words.end(), {"第一章 开端", "故事开始了。", "第二章 发展", "故事继续。"});
    cases.push_back({"notes.txt", text, words, "UTF-8", "notes", "",
                     {"|前言|" + notesText, "|第一章 开端|故事开始了。", "|第二章 发展|故事继续。"},
                     {"超过简介 500 字的上限，已作为章节“前言”导入"},
                     {"前言"}});
  }
  {
    // A plain first line as the title, a short blurb, the heading forms authors write.
    const std::string text =
        "山居笔记\n作者：林下\n一本写山中岁月的小书。\n第一章 初到\n山很高。\n第二章：雨夜\n雨很大。\n第三章再见，少年\n他走了。\n"
        "第四章 他来了。\n他又回来了。\n【第五章】决战\n刀光剑影。\n第七章 尾声之前\n风停了。\n";
    // The heading forms are: a space after the number, a full-width colon, no separator, a title
    // ending in "。", a 【】-bracketed number, and a jump from 五 to 七. The 11 in the intro warning is
    // "一本写山中岁月的小书。": 10 characters and a full stop. The "作者：" line is warned about, not imported.
    cases.push_back({"heads.txt", text,
                     {"山居笔记", "一本写山中岁月的小书。", "作者：林下", "第一章 初到", "山很高。", "第二章：雨夜", "雨很大。",
                      "第三章再见，少年", "他走了。", "第四章 他来了。", "他又回来了。", "【第五章】决战", "刀光剑影。",
                      "第七章 尾声之前", "风停了。"},
                     "UTF-8", "山居笔记", "一本写山中岁月的小书。",
                     {"|第一章 初到|山很高。", "|第二章：雨夜|雨很大。", "|第三章再见，少年|他走了。", "|第四章 他来了。|他又回来了。",
                      "|【第五章】决战|刀光剑影。", "|第七章 尾声之前|风停了。"},
                     {"章节序号不连续：“【第五章】决战”之后是“第七章 尾声之前”", "作品信息未导入：作者：林下",
                      "第一章之前有 11 字未归入章节，已作为作品简介"}});
  }
  {
    // One chapter holds several others whose headings are not headings.
    std::string text;
    std::vector<std::string> words, out;
    for (int i = 1; i <= 5; ++i) {
      const std::string head = "第" + std::to_string(i) + "章 第" + std::to_string(i) + "天";
      // Chapter 3 is 400 copies of a 17-character sentence, 6,800 characters; the others are 100
      // copies of the 6-character "平常的一天。", 600 each. These are the two figures in the warning.
      const std::string body = i == 3 ? repeat("很长的一天过去了，又是很长的一天。", 400) : repeat("平常的一天。", 100);
      text += head + "\n" + body + "\n";
      words.insert(words.end(), {head, body});
      out.push_back("|" + head + "|" + body);
    }
    cases.push_back({"long.txt", text, words, "UTF-8", "long", "", out,
                     {"章节“第3章 第3天”有 6800 字，是一般章节（约 600 字）的数倍"}});
  }
  // Word: chapters are Heading 1 paragraphs without "第N章"; a blurb before them.
  cases.push_back({"styles.docx",
                   docx(p("风雪夜归人", "a3") + p("写在前面的话。") + p("风起", "1") + p("风从北方来。") + p("夜雨", "1") +
                        p("夜里下了雨。") + p("归来", "1") + p("他回来了。") + p("尾声", "1") + p("一切都结束了。")),
                   {"风雪夜归人", "写在前面的话。", "风起", "风从北方来。", "夜雨", "夜里下了雨。", "归来", "他回来了。", "尾声",
                    "一切都结束了。"},
                   "DOCX", "风雪夜归人", "写在前面的话。",
                   {"|风起|风从北方来。", "|夜雨|夜里下了雨。", "|归来|他回来了。", "|尾声|一切都结束了。"},
                   {"第一章之前有 7 字"}});
  // Heading 1 volumes over Heading 2 chapters, none with numbers.
  cases.push_back({"levels.docx",
                   docx(p("上篇", "1") + p("相逢", "2") + p("他们相逢了。") + p("同行", "2") + p("一路同行。") + p("下篇", "1") +
                        p("别离", "2") + p("终于分别。")),
                   {"上篇", "相逢", "他们相逢了。", "同行", "一路同行。", "下篇", "别离", "终于分别。"},
                   "DOCX", "levels", "",
                   {"上篇|相逢|他们相逢了。", "上篇|同行|一路同行。", "下篇|别离|终于分别。"},
                   {}});
  // Headings numbered by Word's list numbering: the words "第一章" are not in the text.
  cases.push_back({"numbered.docx",
                   docx(p("初入江湖", "ChapterHead") + p("他出发了。") + p("再入江湖", "ChapterHead") + p("他又出发了。") +
                            p("三入江湖", "", "<w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"7\"/></w:numPr>") + p("第三次。"),
                        "<w:abstractNum w:abstractNumId=\"3\"><w:lvl w:ilvl=\"0\"><w:start w:val=\"1\"/>"
                        "<w:numFmt w:val=\"chineseCounting\"/><w:lvlText w:val=\"第%1章\"/><w:suff w:val=\"space\"/></w:lvl>"
                        "</w:abstractNum><w:num w:numId=\"7\"><w:abstractNumId w:val=\"3\"/></w:num>"),
                   {"第一章 初入江湖", "他出发了。", "第二章 再入江湖", "他又出发了。", "第三章 三入江湖", "第三次。"},
                   "DOCX", "numbered", "",
                   {"|第一章 初入江湖|他出发了。", "|第二章 再入江湖|他又出发了。", "|第三章 三入江湖|第三次。"},
                   {}});
  // Footnotes are kept at the end of their chapter.
  cases.push_back({"notes.docx",
                   docx(p("第一章 古城", "1") +
                            "<w:p><w:r><w:t>长安城很大</w:t></w:r><w:r><w:footnoteReference w:id=\"1\"/></w:r><w:r><w:t>。</w:t></w:r></w:p>" +
                            p("第二章 新城", "1") + p("新城很小。"),
                        "",
                        "<w:footnote w:id=\"1\"><w:p><w:r><w:footnoteRef/></w:r><w:r><w:t>唐代的都城。</w:t></w:r></w:p></w:footnote>"),
                   {"第一章 古城", "长安城很大。", "唐代的都城。", "第二章 新城", "新城很小。"},
                   "DOCX", "notes", "",
                   {"|第一章 古城|长安城很大[注1]。\n[注1] 唐代的都城。", "|第二章 新城|新城很小。"},
                   {"已将 1 条脚注放在所在章节的末尾"}});
  // ODT: title style, headings, a note.
  cases.push_back({"book.odt",
                   odt("<text:p text:style-name=\"P1\">月下独酌</text:p><text:h text:outline-level=\"1\">花间</text:h>"
                       "<text:p>一壶酒<text:note text:note-class=\"footnote\"><text:note-citation>1</text:note-citation>"
                       "<text:note-body><text:p>酒是好酒。</text:p></text:note-body></text:note>。</text:p>"
                       "<text:h text:outline-level=\"1\">独酌</text:h><text:p>无相亲<text:s text:c=\"2\"/>举杯。</text:p>"),
                   {"月下独酌", "花间", "一壶酒。", "酒是好酒。", "独酌", "无相亲  举杯。"},
                   "ODT", "月下独酌", "",
                   {"|花间|一壶酒[注1]。\n[注1] 酒是好酒。", "|独酌|无相亲  举杯。"},
                   {"已将 1 条脚注"}});
  // EPUB: chapters from the reading order.
  cases.push_back({"book.epub",
                   epub("江城子", {{"c1.xhtml", xhtml("一", "<h1>十年生死</h1><p>十年生死两茫茫。</p>")},
                                   {"c2.xhtml", xhtml("二", "<h1>夜来幽梦</h1><p>夜来幽梦忽还乡。</p><p>小轩窗，正梳妆。</p>")}}),
                   {"江城子", "十年生死", "十年生死两茫茫。", "夜来幽梦", "夜来幽梦忽还乡。", "小轩窗，正梳妆。"},
                   "EPUB", "江城子", "",
                   {"|十年生死|十年生死两茫茫。", "|夜来幽梦|夜来幽梦忽还乡。\n小轩窗，正梳妆。"},
                   {}});
  return cases;
}

}  // namespace

// Each case goes through the file system and then the importer. An ImportError is recorded and the
// loop goes on, so one bad case does not hide the rest. Encoding, title, intro and outline must
// match exactly, warnings by substring, and then every word is checked.
TEST(ImportCorpus, EveryFileKeepsEveryWord) {
  Folder folder;
  for (const auto& c : corpus()) {
    SCOPED_TRACE(c.name);
    ImportResult r;
    try {
      r = parseBookFile(folder.roundTrip(c.name, c.bytes), c.name);
    } catch (const ImportError& e) {
      ADD_FAILURE() << e.what();
      continue;
    }
    EXPECT_EQ(r.encoding, c.encoding);
    EXPECT_EQ(r.title, c.title);
    EXPECT_EQ(r.intro, c.intro);
    EXPECT_EQ(outline(r), c.outline);
    // Each expected fragment must occur in some warning. Extra warnings pass when fragments are
    // listed, so a case can pin just the stable part of a message, such as "已将 1 条脚注".
    for (const auto& w : c.warnings) {
      EXPECT_TRUE(std::any_of(r.warnings.begin(), r.warnings.end(),
                              [&](const std::string& text) { return text.find(w) != std::string::npos; }))
          << "no warning with: " << w << "\nwarnings: " << ::testing::PrintToString(r.warnings);
    }
    // Only when a case lists no warnings must the list be empty.
    if (c.warnings.empty()) {
      EXPECT_TRUE(r.warnings.empty()) << ::testing::PrintToString(r.warnings);
    }
    expectEveryWordAccountedFor(c, r);
  }
}

// With ImportTarget::Chapters, text before the first heading becomes a "前言" chapter instead of the
// intro. The 《》 title is reported in a warning rather than imported.
TEST(ImportCorpus, TextBeforeTheFirstChapterOfAChapterImportBecomesAChapter) {
  const ImportResult r =
      parseBookFile("《旧书名》\n这些是补充的话。\n第十章 续\n接着写。\n", "more.txt", ImportTarget::Chapters);
  EXPECT_EQ(outline(r), (std::vector<std::string>{"|前言|这些是补充的话。", "|第十章 续|接着写。"}));
  EXPECT_TRUE(r.intro.empty());
  const std::string all = ::testing::PrintToString(r.warnings);
  EXPECT_NE(all.find("已作为章节“前言”导入"), std::string::npos) << all;
  EXPECT_NE(all.find("书名“旧书名”未导入"), std::string::npos) << all;
}

// Each file begins as files of that format do: the .doc is 8 signature bytes padded with zeros to
// 512 bytes, and the ODS and XLSX files are archives told apart only by their mimetype or part
// paths. The error must name the format and list the supported ones.
TEST(ImportCorpus, UnsupportedFormatsAreRefusedByName) {
  struct Refusal {
    const char* name;
    std::string bytes;
    const char* format;
  } cases[] = {
      {"office.rtf", "{\\rtf1\\ansi\\deff0 {\\fonttbl{\\f0 SimSun;}}\\f0 \\'b5\\'da\\'d2\\'bb\\'d5\\'c2\\par}", "RTF"},
      {"old.doc", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(504, '\0'), "Word 97-2003"},
      {"sheet.ods", zipOf({{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"}, {"content.xml", "<x/>"}}),
       "OpenDocument 表格"},
      {"book.xlsx", zipOf({{"xl/workbook.xml", "<workbook/>"}}), "Excel"},
      {"scan.pdf", "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n1 0 obj\n", "PDF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      parseBookFile(c.bytes, c.name);
      // Getting here means the file was accepted, which is the failure.
      ADD_FAILURE() << "imported";
    } catch (const ImportError& e) {
      const std::string msg = e.what();
      EXPECT_NE(msg.find(c.format), std::string::npos) << msg;
      EXPECT_NE(msg.find("支持的格式：TXT、DOCX、ODT、EPUB"), std::string::npos) << msg;
    }
  }
}

// Both exports, TXT and DOC, must read back as the same book: title, intro, category, every
// chapter in order, and the empty volume, all with no warnings.
TEST(ImportCorpus, OurExportsReadBackAsTheSameBook) {
  // Titles that read like prose or like nothing, an empty title, volumes without numbers, an
  // empty volume, a body line that looks like a heading.
  ExportBook book;
  book.title = "山河故人";
  book.category = "仙侠修真";
  book.intro = "一个关于故乡的故事。";
  // The first volume is untitled; "第二章 这一行只是正文" is body text that must stay in its chapter; one
  // chapter has an empty title; "请假条" and "人物设定" look nothing like headings.
  book.volumes = {{"", {{"风起", "风从山那边来。\n第二章 这一行只是正文"}, {"", "没有标题的一章。"}}},
                  {"番外篇", {{"番外一 小院", "小院里有棵树。"}, {"请假条", "今天休息一天。"}}},
                  {"作品相关", {{"人物设定", "主角：阿青。"}}},
                  {"空卷", {}}};
  std::vector<std::string> expected;
  for (const auto& v : book.volumes)
    for (const auto& c : v.chapters) expected.push_back(v.title + "|" + c.title + "|" + c.text);
  Folder folder;
  for (const auto& [name, bytes] : {std::pair<std::string, std::string>{"book.txt", exportTxt(book)},
                                    std::pair<std::string, std::string>{"book.doc", exportDoc(book)}}) {
    SCOPED_TRACE(name);
    const ImportResult r = parseBookFile(folder.roundTrip(name, bytes), name);
    EXPECT_EQ(r.title, book.title);
    EXPECT_EQ(r.intro, book.intro);
    EXPECT_EQ(r.category, book.category);
    EXPECT_EQ(outline(r), expected);
    // The outline skips the chapterless "空卷", so its place is checked by count and index.
    ASSERT_EQ(r.volumes.size(), 4u);
    EXPECT_EQ(r.volumes[3].title, "空卷");
    EXPECT_TRUE(r.volumes[3].chapters.empty());
    EXPECT_TRUE(r.warnings.empty()) << ::testing::PrintToString(r.warnings);
  }
  // The TXT stays readable: every heading on its own line under a mark.
  const std::string txt = exportTxt(book);
  EXPECT_NE(txt.find("\r\n〖卷〗番外篇\r\n"), std::string::npos);
  EXPECT_NE(txt.find("\r\n〖章〗请假条\r\n"), std::string::npos);
  // The untitled chapter still gets a bare 〖章〗 line, which keeps it apart from the chapter before
  // it in the text.
  EXPECT_NE(txt.find("\r\n〖章〗\r\n"), std::string::npos);
}

// Book import and export: encodings, DOCX, the Word .doc round trip, heading rules, zip archives.
#include <gtest/gtest.h>
#include <iconv.h>
#include <zip.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>

#include "harness.hpp"
#include "importexport/importexport.hpp"

namespace fs = std::filesystem;
using namespace mz::importexport;

namespace {

// Creates a uniquely named scratch directory under the system temp path and deletes it with
// everything in it when the object goes out of scope. The name joins two draws from
// std::random_device, so concurrent test runs do not share a directory.
class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    path_ = fs::temp_directory_path() / ("mz-ie-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(path_);
  }
  ~TempDir() {
    // This uses the error_code overload of remove_all, so a failed cleanup is ignored and the
    // destructor never throws.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Writes the bytes unchanged in binary mode, so CRLF pairs, BOMs and NUL bytes reach the disk
// exactly as given. A failed write stops only the current test.
void writeFile(const fs::path& p, std::string_view bytes) {
  std::ofstream f(p, std::ios::binary);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(f.good());
}

// Streams the whole file through rdbuf in binary mode, so the importer gets back exactly the bytes
// writeFile wrote.
std::string readFile(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Converts UTF-8 test text into another encoding with one iconv call. A failed open or conversion
// is recorded as a test failure rather than thrown.
std::string iconvTo(const char* to, const std::string& utf8) {
  iconv_t cd = iconv_open(to, "UTF-8");
  EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
  // Four output bytes per input byte plus 16 leaves room for the GBK, GB18030 and UTF-16 targets
  // used here. The unused tail is cut off once iconv reports how much space is left.
  std::string out(utf8.size() * 4 + 16, '\0');
  char* in = const_cast<char*>(utf8.data());
  std::size_t inLeft = utf8.size();
  char* o = out.data();
  std::size_t outLeft = out.size();
  EXPECT_NE(iconv(cd, &in, &inLeft, &o, &outLeft), static_cast<std::size_t>(-1));
  iconv_close(cd);
  out.resize(out.size() - outLeft);
  return out;
}

// A DOCX file as Word writes it, reduced to what matters: a zip with word/document.xml.
std::string makeDocxFrom(const std::string& document);
// Wraps body XML in a minimal w:document with a trailing w:sectPr, so each test supplies only its
// paragraphs.
std::string makeDocx(const std::string& bodyXml) {
  return makeDocxFrom(
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
      "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>" +
      bodyXml + "<w:sectPr/></w:body></w:document>");
}

// Builds the whole archive in memory and returns its bytes. It is a zip holding a content-types
// part and word/document.xml, and no other parts.
std::string makeDocxFrom(const std::string& document) {
  const std::string contentTypes =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
      "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
      "<Override PartName=\"/word/document.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
      "</Types>";
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &err);
  // zip_close releases the archive's reference to its source. Keeping an extra reference lets the
  // buffer, now holding the finished archive, be read after the close.
  zip_source_keep(src);
  zip_t* za = zip_open_from_source(src, ZIP_TRUNCATE, &err);
  EXPECT_NE(za, nullptr);
  zip_file_add(za, "[Content_Types].xml", zip_source_buffer(za, contentTypes.data(), contentTypes.size(), 0), 0);
  auto index = zip_file_add(za, "word/document.xml", zip_source_buffer(za, document.data(), document.size(), 0), 0);
  zip_set_file_compression(za, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 1);  // big test files pack fast
  EXPECT_EQ(zip_close(za), 0);
  // Reopens the buffer source once the archive is written, finds its length by seeking to the end,
  // then rewinds and copies every byte into the result string.
  zip_source_open(src);
  zip_source_seek(src, 0, SEEK_END);
  std::string out(static_cast<std::size_t>(zip_source_tell(src)), '\0');
  zip_source_seek(src, 0, SEEK_SET);
  zip_source_read(src, out.data(), out.size());
  zip_source_close(src);
  zip_source_free(src);
  return out;
}

// Puts text into a single paragraph with one run and xml:space="preserve", so leading and trailing
// spaces in the text are kept in the XML.
std::string para(const std::string& text) { return "<w:p><w:r><w:t xml:space=\"preserve\">" + text + "</w:t></w:r></w:p>"; }

// volume title / chapter title / text, flattened for comparisons.
std::vector<std::string> outline(const ImportResult& r) {
  // Flattens every chapter into "volume|chapter|text". A chapter outside any volume starts with an
  // empty volume title, as in "|第1章 开始|正文。".
  std::vector<std::string> out;
  for (const auto& v : r.volumes)
    for (const auto& c : v.chapters) out.push_back(v.title + "|" + c.title + "|" + c.text);
  return out;
}

// Matches on a substring, so a test only needs a stable fragment of a warning, such as a count or
// a title, rather than its full wording.
bool hasWarningContaining(const ImportResult& r, std::string_view part) {
  for (const auto& w : r.warnings)
    if (w.find(part) != std::string::npos) return true;
  return false;
}

// A small book that exercises the header rules: a title in 《》, an author line, an intro after 简介,
// a blank line, volumes and chapters. It also has chapter lines indented with full-width spaces,
// which the expected text shows without the indent.
const char* const kNovel =
    "《剑起青云》\n"
    "作者：云中客\n"
    "简介：\n"
    "少年负剑出山，一路向北。\n"
    "\n"
    "第一卷 风起\n"
    "第一章 出山\n"
    "　　清晨的雾气还没散尽。\n"
    "　　他背起了剑。\n"
    "\n"
    "第二章 下山路\n"
    "山路很长。\n"
    "第二卷 云涌\n"
    "第三章 入城\n"
    "城门高耸。\n";

}  // namespace

// Each line is checked against both predicates, so a line expected to be a volume must also be
// rejected as a chapter. That includes a line holding both a volume and a chapter heading.
TEST(ImportHeadings, RecognisesTheUsualChapterAndVolumeForms) {
  struct Case {
    const char* line;
    bool chapter;
    bool volume;
  } cases[] = {
      {"第12章", true, false},
      {"第12章 初入江湖", true, false},
      {"第十二章：初入江湖", true, false},
      {"第一百零三章 归来", true, false},
      {"第１２章 全角数字", true, false},
      {"  第 3 章  空格  ", true, false},
      {"第1章初入江湖", true, false},
      {"【第五章】 夜雨", true, false},
      {"第二十回 回目", true, false},
      {"Chapter 12", true, false},
      {"CHAPTER 7: The Return", true, false},
      {"Chapter XII", true, false},
      {"序章", true, false},
      {"楔子", true, false},
      {"番外一 重逢", true, false},
      {"番外：后来", true, false},
      {"尾声", true, false},
      {"序", true, false},
      {"第一卷 风起", false, true},
      {"第二部：云涌", false, true},
      {"卷三 终局", false, true},
      {"Volume 2", false, true},
      {"第一卷 风起 第一章 出山", false, true},
      // Prose that merely starts like a heading stays text.
      {"第一章就写得很好，他想。", false, false},
      {"第一节课上，老师讲了很久的故事，大家都睡着了", false, false},
      {"序幕拉开之后，灯光亮起。", false, false},
      {"尾声渐渐远去", false, false},
      {"Chapters of my life", false, false},
      {"第几章", false, false},
      {"他翻到第十二章", false, false},
      {"", false, false},
  };
  // Streaming the line into the failure message shows which case failed.
  for (const auto& c : cases) {
    EXPECT_EQ(isChapterHeading(c.line), c.chapter) << c.line;
    EXPECT_EQ(isVolumeHeading(c.line), c.volume) << c.line;
  }
}

TEST(ImportText, SplitsVolumesChaptersAndTheBookHeader) {
  // The file name is passed but the text has its own 《》 title line, so the name plays no part in
  // the expected title.
  const ImportResult r = splitText(kNovel, "ignored.txt");
  EXPECT_EQ(r.title, "剑起青云");
  EXPECT_EQ(r.intro, "少年负剑出山，一路向北。");
  EXPECT_EQ(r.volumeCount(), 2u);
  EXPECT_EQ(r.chapterCount(), 3u);
  EXPECT_EQ(outline(r), (std::vector<std::string>{
                            "第一卷 风起|第一章 出山|清晨的雾气还没散尽。\n他背起了剑。",
                            "第一卷 风起|第二章 下山路|山路很长。",
                            "第二卷 云涌|第三章 入城|城门高耸。",
                        }));
  // 16 is the ten characters of the first paragraph plus the six of the second, punctuation
  // included. The three chapters together give 16 + 5 + 5.
  EXPECT_EQ(r.volumes[0].chapters[0].wordCount, 16);
  EXPECT_EQ(r.totalWordCount(), 16 + 5 + 5);
  // The author line is no part of the book; the warning names it.
  EXPECT_EQ(r.warnings, std::vector<std::string>{"书名之后的作品信息未导入：作者：云中客"});
}

// Each case names the outline it expects and a fragment of the warning it expects. For example,
// the opening line before 第1章 has 8 characters, so the warning must mention 8.
TEST(ImportText, WarnsAboutWhatItCouldNotPlace) {
  struct Case {
    const char* name;
    const char* text;
    std::vector<std::string> outline;
    const char* warning;
  } cases[] = {
      {"text before the first chapter becomes the intro",
       "这是一段开场白。\n第1章 开始\n正文。\n", {"|第1章 开始|正文。"}, "第一章之前有 8 字"},
      {"empty chapter is kept and named",
       "第1章 空\n第2章 有字\n内容\n", {"|第1章 空|", "|第2章 有字|内容"}, "章节“第1章 空”没有正文"},
      {"duplicate number inside a volume",
       "第3章 甲\n一\n第三章 乙\n二\n", {"|第3章 甲|一", "|第三章 乙|二"}, "章节序号重复"},
      {"no heading at all: one chapter",
       "只有一段话。\n还有一段。\n", {"|正文|只有一段话。\n还有一段。"}, "未识别到章节标题"},
      {"volume without chapters is dropped",
       "第一卷 空卷\n第二卷 实卷\n第1章 甲\n一\n", {"第二卷 实卷|第1章 甲|一"}, "分卷“第一卷 空卷”下没有章节"},
      {"text right after a volume heading is kept",
       "第一卷 风起\n卷首的话。\n第1章 甲\n一\n", {"第一卷 风起|卷首语|卷首的话。", "第一卷 风起|第1章 甲|一"},
       "卷首语"},
  };
  // SCOPED_TRACE adds the case name to any failure raised inside this loop iteration.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ImportResult r = splitText(c.text, "book.txt");
    EXPECT_EQ(outline(r), c.outline);
    EXPECT_TRUE(hasWarningContaining(r, c.warning));
  }
  // Numbering may restart in a new volume without a warning.
  const ImportResult restart = splitText("第一卷 甲\n第1章 a\nx\n第二卷 乙\n第1章 b\ny\n", "b.txt");
  EXPECT_TRUE(restart.warnings.empty());
  // With no 《》 line, the title comes from the file name with .txt removed.
  EXPECT_EQ(splitText("第1章 a\nx\n", "我的书.txt").title, "我的书");
}

// Each file is written in a different encoding and must decode to the same outline as the UTF-8
// text. The encoding reported for it is checked too, and a GBK file is expected to be reported as
// GB18030.
TEST(ImportText, ReadsGbkUtf16AndUtf8FilesFromDisk) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string bytes;
    const char* encoding;
  } cases[] = {
      {"gbk.txt", iconvTo("GBK", kNovel), "GB18030"},
      {"gb18030-crlf.txt", iconvTo("GB18030", std::string(kNovel)), "GB18030"},
      {"utf16le.txt", "\xFF\xFE" + iconvTo("UTF-16LE", kNovel), "UTF-16LE"},
      {"utf16be.txt", "\xFE\xFF" + iconvTo("UTF-16BE", kNovel), "UTF-16BE"},
      {"utf8-bom.txt", "\xEF\xBB\xBF" + std::string(kNovel), "UTF-8"},
  };
  // An empty file name is used for the reference result, since the title here comes from the text
  // and not from the name.
  const ImportResult expected = splitText(kNovel, "");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(dir.path() / c.name, c.bytes);
    const ImportResult r = parseBookFile(readFile(dir.path() / c.name), c.name);
    EXPECT_EQ(r.encoding, c.encoding);
    EXPECT_EQ(r.title, "剑起青云");
    EXPECT_EQ(outline(r), outline(expected));
  }
  // Windows line endings and a GBK file that is mostly chapter text with few headings.
  std::string crlf;
  // Turns every LF into CRLF before encoding as GBK. The outline must still match, so the carriage
  // returns must not appear in titles or text.
  for (char ch : std::string(kNovel)) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
  EXPECT_EQ(outline(parseBookFile(iconvTo("GBK", crlf), "x.txt")), outline(expected));
}

// The body mixes a w:br break, a tracked deletion and insertion, a table cell, an empty paragraph
// and escaped entities. The expected outline keeps the break as a newline, drops the deleted run
// and keeps the inserted one, keeps the table text, skips the empty paragraph and decodes the
// entities in the title.
TEST(ImportDocx, ReadsParagraphsBreaksAndTablesButNotDeletions) {
  TempDir dir;
  const std::string body = para("《雪夜》") + para("第一卷 北境") + para("第一章 大雪") +
                           "<w:p><w:r><w:t>雪下了一夜。</w:t></w:r><w:r><w:br/><w:t>天亮了。</w:t></w:r></w:p>" +
                           "<w:p><w:r><w:t>他</w:t></w:r><w:del><w:r><w:delText>删掉的</w:delText></w:r></w:del>"
                           "<w:ins><w:r><w:t>推开门</w:t></w:r></w:ins><w:r><w:t>。</w:t></w:r></w:p>" +
                           "<w:tbl><w:tr><w:tc>" + para("表格里的字") + "</w:tc></w:tr></w:tbl>" + para("") +
                           para("第二章 &lt;远行&gt; &amp; 归来") + para("路很远。");
  writeFile(dir.path() / "snow.docx", makeDocx(body));
  const ImportResult r = parseBookFile(readFile(dir.path() / "snow.docx"), "snow.docx");
  EXPECT_EQ(r.encoding, "DOCX");
  EXPECT_EQ(r.title, "雪夜");
  EXPECT_EQ(outline(r), (std::vector<std::string>{
                            "第一卷 北境|第一章 大雪|雪下了一夜。\n天亮了。\n他推开门。\n表格里的字",
                            "第一卷 北境|第二章 <远行> & 归来|路很远。",
                        }));
}

// Each bad input must throw ImportError whose message contains the given fragment. Returning
// normally counts as a failure.
TEST(ImportErrors, RefusesWhatItCannotReadWithAClearMessage) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* message;
  } cases[] = {
      {"empty", "", "文件为空"},
      {"only blank lines", "\n \r\n　\n", "没有可导入"},
      {"old binary doc", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(64, '\0'), "docx"},
      {"png renamed", std::string("\x89PNG\r\n\x1A\n", 8) + std::string(32, '\0'), "不支持的文件格式"},
      {"broken zip", std::string("PK\x03\x04", 4) + "garbage garbage garbage", "Word 文档"},
      {"docx with an empty body", makeDocx(""), "没有可导入"},
      {"binary with nul bytes", std::string("abc\0def\0ghi", 11), "不支持的文件格式"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      parseBookFile(c.bytes, "a.txt");
      ADD_FAILURE() << "no error";
    } catch (const ImportError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

namespace {

// The sample book covers an untitled first volume, a text with characters that must be escaped in
// XML, an empty chapter and a paragraph indented with full-width spaces.
ExportBook sampleBook() {
  ExportBook b;
  b.title = "剑起青云";
  b.author = "云中客";
  b.category = "仙侠修真";
  b.intro = "少年负剑出山。\n一路向北。";
  b.volumes = {
      {"", {{"序章 缘起", "很久以前。\n有一座山。"}}},
      {"第一卷 风起",
       {{"第一章 出山", "清晨的雾气还没散尽。\n他说：“<剑> & 鞘，都带上。”"},
        {"第二章 下山路", "山路很长。"},
        {"第三章 空白", ""}}},
      {"第二卷 云涌", {{"第四章 入城", "城门高耸。\n　　人声鼎沸。"}}},
  };
  return b;
}

// Builds the outline the importer should give back for an ExportBook, in the same
// "volume|chapter|text" form as outline.
std::vector<std::string> outlineOf(const ExportBook& b) {
  std::vector<std::string> out;
  for (const auto& v : b.volumes)
    for (const auto& c : v.chapters) {
      std::string text = c.text;
      // The importer trims paragraphs; the full-width indent is layout, not text.
      if (auto p = text.find("\n　　"); p != std::string::npos) text.replace(p, 7, "\n");
      out.push_back(v.title + "|" + c.title + "|" + text);
    }
  return out;
}

}  // namespace

// The book is exported as TXT and as DOC, and each file is parsed back. The title, intro, chapter
// layout and the single empty-chapter warning must survive both formats.
TEST(ExportRoundTrip, TxtAndDocReadBackToTheSameChapters) {
  TempDir dir;
  const ExportBook book = sampleBook();
  struct Case {
    const char* file;
    std::string bytes;
    const char* encoding;
  } cases[] = {
      {"book.txt", exportTxt(book), "UTF-8"},
      {"book.doc", exportDoc(book), "DOC"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    writeFile(dir.path() / c.file, c.bytes);
    const ImportResult r = parseBookFile(readFile(dir.path() / c.file), c.file);
    EXPECT_EQ(r.encoding, c.encoding);
    EXPECT_EQ(r.title, book.title);
    EXPECT_EQ(r.intro, book.intro);
    EXPECT_EQ(outline(r), outlineOf(book));
    // The only warning is the empty chapter, which exists in the book too.
    EXPECT_EQ(r.warnings, std::vector<std::string>{"章节“第三章 空白”没有正文"});
  }
  // The DOC output is checked directly: it must carry the Word XML namespace and must contain the
  // <剑> & 鞘 text only in its escaped form.
  const std::string doc = exportDoc(book);
  EXPECT_NE(doc.find("urn:schemas-microsoft-com:office:word"), std::string::npos);
  EXPECT_NE(doc.find("&lt;剑&gt; &amp; 鞘"), std::string::npos);
  EXPECT_EQ(doc.find("<剑>"), std::string::npos);
}

// Titles such as 雨夜 do not match any heading pattern, and a paragraph that starts with 第一章 is
// prose. The DOC round trip must still keep them as titles and as text.
TEST(ExportRoundTrip, DocKeepsTitlesThatDoNotLookLikeHeadings) {
  ExportBook b;
  b.title = "无题";
  b.volumes = {{"上篇", {{"雨夜", "第一章就写到这里。\n下雨了。"}, {"晴天", "出太阳了。"}}},
               {"", {{"后来", "结束。"}}}};
  const ImportResult r = parseBookFile(exportDoc(b), "无题.doc");
  EXPECT_EQ(outline(r), (std::vector<std::string>{"上篇|雨夜|第一章就写到这里。\n下雨了。", "上篇|晴天|出太阳了。",
                                                  "|后来|结束。"}));
  // A single-chapter export has no volume, so the expected volume title is empty. The TXT form is
  // checked with a title that does look like a heading.
  const ImportResult single = parseBookFile(exportChapterDoc({"雨夜", "下雨了。"}), "雨夜.doc");
  EXPECT_EQ(outline(single), (std::vector<std::string>{"|雨夜|下雨了。"}));
  const ImportResult singleTxt = parseBookFile(exportChapterTxt({"第9章 雨夜", "下雨了。"}), "x.txt");
  EXPECT_EQ(outline(singleTxt), (std::vector<std::string>{"|第9章 雨夜|下雨了。"}));
}

// The entries cover duplicate names, a path that climbs out of the directory, characters that are
// not allowed in file names, and an empty name. The expected list shows how each one is renamed.
TEST(ExportZip, ListsEveryEntryWithSafeUniqueNames) {
  TempDir dir;
  const std::vector<ZipEntry> entries = {
      {"第一章 出山.txt", exportChapterTxt({"第一章 出山", "一"})},
      {"第一章 出山.txt", exportChapterTxt({"第一章 出山", "二"})},
      {"../../etc/passwd.txt", "x"},
      {"a:b*c?.doc", "y"},
      {"", "z"},
  };
  const std::string zip = exportZip(entries);
  writeFile(dir.path() / "out.zip", zip);
  const auto names = listZip(readFile(dir.path() / "out.zip"));
  // The second duplicate gets " (2)" before the extension, path separators and forbidden
  // characters become underscores, and an empty name becomes "file".
  EXPECT_EQ(names, (std::vector<std::string>{"第一章 出山.txt", "第一章 出山 (2).txt", "_.._etc_passwd.txt",
                                             "a_b_c_.doc", "file"}));

  // Contents survive: read one entry back with libzip.
  zip_error_t err;
  // The buffer source reads the string in place. After a successful open, the archive owns the
  // source and zip_discard releases both.
  zip_source_t* src = zip_source_buffer_create(zip.data(), zip.size(), 0, &err);
  zip_t* za = zip_open_from_source(src, ZIP_RDONLY, &err);
  ASSERT_NE(za, nullptr);
  zip_file_t* f = zip_fopen(za, "第一章 出山 (2).txt", 0);
  ASSERT_NE(f, nullptr);
  // The entry is one short chapter, so a single read into 256 bytes is expected to return all of
  // it.
  char buf[256];
  const auto n = zip_fread(f, buf, sizeof buf);
  zip_fclose(f);
  zip_discard(za);
  EXPECT_EQ(std::string(buf, static_cast<std::size_t>(n)), exportChapterTxt({"第一章 出山", "二"}));
  // Input that is not a zip archive must throw ImportError from listZip rather than return an
  // empty list.
  EXPECT_THROW(listZip("not a zip"), ImportError);
}

TEST(ExportNames, SafeFileNameAndWordCount) {
  // Every one of the nine separator and forbidden characters becomes one underscore. A name that
  // is only spaces and dots, or empty, falls back to the second argument.
  EXPECT_EQ(safeFileName("a/b\\c:d*e?f\"g<h>i|j", "x"), "a_b_c_d_e_f_g_h_i_j");
  EXPECT_EQ(safeFileName("  ..  ", "chapter"), "chapter");
  EXPECT_EQ(safeFileName("", "book"), "book");
  struct Case {
    const char* text;
    std::int64_t count;
  } cases[] = {{"", 0}, {"abc def", 6}, {"你好，世界", 5}, {"　　全角空格\n换行", 6}, {"😀", 2}, {"a\u00A0b", 2}};
  for (const auto& c : cases) EXPECT_EQ(countWords(c.text), c.count) << c.text;
}

TEST(ImportDocx, ReadsTheDocumentAsAStreamAcrossPieces) {
  // Text runs longer than a piece of the unpacked stream, with references, a CDATA section and a
  // comment in the way, read back exactly.
  std::string longRun;
  // Each repeat is 19 bytes (3 + 5 + 3 + 8), so the run is 760,000 bytes of XML. The entities,
  // named and numeric, must decode the same wherever the run is split.
  for (int i = 0; i < 40000; ++i) longRun += "雪&amp;夜&#x4e00;";
  // After the long run comes an XML comment that hides a w:t, which must be skipped. Next is a
  // CDATA section, whose markup-like text must be kept as it is. Then there is w:t text inside
  // paragraph properties, which must be ignored. Last comes an mc:AlternateContent, where only the
  // Choice branch is read and the Fallback is dropped.
  const std::string body = para("第一章 长夜") + "<w:p><w:r><w:t>" + longRun + "</w:t></w:r><!-- <w:t>no</w:t> -->" +
                           "<w:r><w:t><![CDATA[<不是标签>]]></w:t></w:r></w:p>" +
                           "<w:p><w:pPr><w:rPr><w:t>格式里的字</w:t></w:rPr></w:pPr><w:r><w:t>第二段</w:t></w:r></w:p>" +
                           "<mc:AlternateContent><mc:Choice><w:p><w:r><w:t>选中的</w:t></w:r></w:p></mc:Choice>"
                           "<mc:Fallback><w:p><w:r><w:t>备用的</w:t></w:r></w:p></mc:Fallback></mc:AlternateContent>";
  const ImportResult r = parseBookFile(makeDocx(body), "long.docx");
  std::string expected;
  for (int i = 0; i < 40000; ++i) expected += "雪&夜一";
  EXPECT_EQ(outline(r), (std::vector<std::string>{"|第一章 长夜|" + expected + "<不是标签>\n第二段\n选中的"}));
}

// Each crafted archive stays under 4 MiB packed but would be huge or very deep once unpacked. The
// import must stop with exactly the given message rather than run out of memory or stack.
TEST(ImportDocx, BombsAreRefusedWithTheImportText) {
  struct Case {
    const char* name;
    std::string docx;
    const char* message;
  };
  std::vector<Case> cases;
  // 200,000 nested elements: a few kilobytes once packed.
  cases.push_back({"nested 200,000 deep",
                   makeDocx(para("第一章") + [] {
                     std::string s;
                     for (int i = 0; i < 200000; ++i) s += "<w:sdt>";
                     for (int i = 0; i < 200000; ++i) s += "</w:sdt>";
                     return s;
                   }()),
                   "Word 文档结构过深，无法导入"});
  // 250 MiB of empty paragraphs: a few hundred kilobytes once packed.
  cases.push_back({"250 MiB of empty paragraphs",
                   mzt::streamedDocx("<w:document><w:body>" + para("第一章"), "<w:p/>", (250u << 20) / 6,
                                     "</w:body></w:document>"),
                   "Word 文档段落过多，无法导入"});
  // Text past the limit, in paragraphs of ordinary size.
  std::string many;
  // Each step adds a paragraph of 1000 letters and counts it as 1001 bytes. The loop ends once the
  // count passes kMaxImportTextBytes by 100000, so the document is sure to exceed the text limit.
  std::string line = para(std::string(1000, 'a'));
  for (std::size_t text = 0; text < kMaxImportTextBytes + 100000; text += 1001) many += line;
  cases.push_back({"more text than an import takes", makeDocx(para("第一章") + many), "Word 文档文字过多，无法导入"});
  // Entities declared in a document type would expand without bound; Word never writes one.
  cases.push_back({"a document type declaration",
                   makeDocxFrom("<?xml version=\"1.0\"?><!DOCTYPE w:document [<!ENTITY a \"aaaaaaaaaa\">"
                                "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">]><w:document><w:body>" +
                                para("第一章 &b;") + "</w:body></w:document>"),
                   "Word 文档已损坏，无法读取"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Checks that the crafted input really is small, so the refusal depends on what the unpacked
    // document holds and not on the size of the upload.
    EXPECT_LT(c.docx.size(), 4u << 20);
    try {
      parseBookFile(c.docx, "bomb.docx");
      ADD_FAILURE() << "no error";
    } catch (const ImportError& e) {
      // Compares the full message text, not a fragment, so the wording users see is fixed for
      // these refusals.
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

TEST(ImportText, ChaptersAndParagraphsAreCappedPerImport) {
  std::string text;
  // Exactly kMaxImportChapters headings, each with a line of text, must be accepted. One more,
  // numbered 10001, must be rejected with a message that names the 10000 limit.
  for (std::size_t i = 1; i <= kMaxImportChapters; ++i) text += "第" + std::to_string(i) + "章\n正文\n";
  const ImportResult ok = splitText(text, "a.txt");
  EXPECT_EQ(ok.chapterCount(), kMaxImportChapters);
  text += "第10001章\n正文\n";
  try {
    splitText(text, "a.txt");
    ADD_FAILURE() << "no error";
  } catch (const ImportError& e) {
    EXPECT_EQ(std::string(e.what()), "章节过多，单次导入不能超过 10000 章");
  }
  std::string lines;
  // The loop runs kMaxImportParagraphs + 1 times, one "a" line per pass, which is one paragraph
  // over the cap.
  for (std::size_t i = 0; i <= kMaxImportParagraphs; ++i) lines += "a\n";
  EXPECT_THROW(splitText(lines, "a.txt"), ImportError);
  // Blank lines cost nothing and count for nothing.
  EXPECT_EQ(splitText("第1章\n" + std::string(5000000, '\n') + "正文", "a.txt").chapterCount(), 1u);
}

TEST(ExportZip, ManyChaptersOfOneTitleGetNumberedNames) {
  // 20000 entries share one name and are followed by an entry whose name is the one the third
  // duplicate receives.
  std::vector<ZipEntry> entries(20000, ZipEntry{"无题.txt", "x"});
  entries.push_back({"无题 (3).txt", "taken"});
  const auto names = listZip(exportZip(entries));
  ASSERT_EQ(names.size(), 20001u);
  EXPECT_EQ(names[0], "无题.txt");
  EXPECT_EQ(names[19999], "无题 (20000).txt");
  // By the time the last entry is placed, "无题 (3).txt" has already been given to the third copy,
  // so the suffix is added again to the full name.
  EXPECT_EQ(names[20000], "无题 (3) (2).txt");  // its own name was taken by then
  // Putting the names into a set checks that no two of the 20001 names are equal.
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
}

namespace {
// An archive source that serves a few bytes and then fails at the step under test.
struct FailingSource {
  // Chooses which operation reports an error. A value outside the three steps makes the source
  // behave normally.
  enum Step { Seek, Tell, Read } failAt;
  // The bytes start with the zip end-of-central-directory signature, but the source is used only
  // to be read back whole, never opened as an archive.
  std::string data = "PK\x05\x06 not really an archive";
  zip_int64_t pos = 0;
  zip_error_t error{};
};

// A libzip source callback over FailingSource. Reads return at most 4 bytes per call, so a
// whole-archive read needs several calls, and the failure under test can land after data has
// already been returned.
zip_int64_t failingCallback(void* ud, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto* s = static_cast<FailingSource*>(ud);
  switch (cmd) {
    case ZIP_SOURCE_OPEN: s->pos = 0; return 0;
    case ZIP_SOURCE_CLOSE: return 0;
    case ZIP_SOURCE_FREE: return 0;
    case ZIP_SOURCE_STAT: {
      auto* st = static_cast<zip_stat_t*>(data);
      zip_stat_init(st);
      st->size = s->data.size();
      st->valid |= ZIP_STAT_SIZE;
      return sizeof(zip_stat_t);
    }
    // Reports the error recorded by the failing command, which is how libzip learns why a call
    // returned -1.
    case ZIP_SOURCE_ERROR: return zip_error_to_data(&s->error, data, len);
    case ZIP_SOURCE_SEEK: {
      if (s->failAt == FailingSource::Seek) {
        zip_error_set(&s->error, ZIP_ER_SEEK, 0);
        return -1;
      }
      // Any whence other than SEEK_END or SEEK_CUR is treated as SEEK_SET. Bad arguments set the
      // error and fail.
      auto* args = ZIP_SOURCE_GET_ARGS(zip_source_args_seek_t, data, len, &s->error);
      if (!args) return -1;
      s->pos = args->whence == SEEK_END ? static_cast<zip_int64_t>(s->data.size()) + args->offset
               : args->whence == SEEK_CUR ? s->pos + args->offset
                                          : args->offset;
      return 0;
    }
    case ZIP_SOURCE_TELL:
      if (s->failAt == FailingSource::Tell) {
        zip_error_set(&s->error, ZIP_ER_TELL, 0);
        return -1;
      }
      return s->pos;
    case ZIP_SOURCE_READ: {
      // The read fails only once pos has reached 4, which is after the first chunk has been
      // served.
      if (s->failAt == FailingSource::Read && s->pos >= 4) {
        zip_error_set(&s->error, ZIP_ER_READ, 0);
        return -1;
      }
      // The chunk is the smaller of the requested length, 4, and the bytes left, so a read at the
      // end returns 0.
      auto n = std::min<zip_int64_t>(static_cast<zip_int64_t>(len), 4);
      n = std::min<zip_int64_t>(n, static_cast<zip_int64_t>(s->data.size()) - s->pos);
      std::memcpy(data, s->data.data() + s->pos, static_cast<std::size_t>(n));
      s->pos += n;
      return n;
    }
    case ZIP_SOURCE_SUPPORTS:
      // Declares the supported commands, including SEEK and TELL, so libzip treats the source as
      // seekable.
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, -1);
    default:
      // Any other command fails with ZIP_ER_OPNOTSUPP.
      zip_error_set(&s->error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}
}  // namespace

// readArchive must throw std::runtime_error when seek, tell or read fails, each tried in turn,
// rather than return a partial archive.
TEST(ExportZip, AnArchiveThatCannotBeReadBackWholeIsAnError) {
  for (auto step : {FailingSource::Seek, FailingSource::Tell, FailingSource::Read}) {
    SCOPED_TRACE(step);
    FailingSource state{step};
    zip_error_t err;
    zip_error_init(&err);
    zip_source_t* src = zip_source_function_create(failingCallback, &state, &err);
    ASSERT_NE(src, nullptr);
    EXPECT_THROW(readArchive(src), std::runtime_error);
    zip_source_free(src);
  }
  // The same source without a fault reads back whole.
  FailingSource fine{FailingSource::Step(99)};
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_function_create(failingCallback, &fine, &err);
  EXPECT_EQ(readArchive(src), fine.data);
  zip_source_free(src);
}

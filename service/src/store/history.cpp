/*
 * Stores chapter versions bounded and compressed. beginHistory runs before a chapter's content
 * write: it reads only the newest history row, applies the joining rule, and, when a held version
 * is being left behind, compresses the chapter's current text and document. finishHistory runs
 * after the write: it stores that compressed text into the old row, then either refreshes the
 * newest row or inserts a new one. Either way the newest row is marked with the eight-byte held
 * marker. Readers decompress stored rows, fall back to the plain columns of uncompressed rows, and
 * read held rows from the chapter, which must still be at that row's contentVersion.
 */
#include "store/history.hpp"

#include <zlib.h>

#include <cstring>
#include <tuple>

namespace mz::svc::store {

namespace {

// Counts code points by skipping UTF-8 continuation bytes (10xxxxxx), so the cut never splits a
// character. For example, with chars=2 and "aé b", 'a' and 0xC3 count to 2, 0xA9 is skipped, and
// the space breaks at i=3, giving "aé".
std::string excerpt(std::string_view text, std::size_t chars = 120) {
  std::size_t n = 0, i = 0;
  for (; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (n == chars) break;
      ++n;
    }
  }
  return std::string(text.substr(0, i));
}

std::string preview(const std::string& text, std::size_t chars = 80) {
  std::string out = excerpt(text, chars);
  // Only the '\n' and '\r' bytes change, and they never occur inside a multibyte UTF-8 sequence.
  for (auto& ch : out)
    if (ch == '\n' || ch == '\r') ch = ' ';
  return out;
}

json storedJson(const std::string& text) {
  // Both an empty text and an unparseable one come back as JSON null.
  if (text.empty()) return nullptr;
  auto j = parseJson(text);
  return j.is_discarded() ? json(nullptr) : j;
}

// A stored version's text: compressed in newer rows, plain in rows from before compression.
std::string rowText(Stmt& st, int zCol, int plainCol, std::string_view dictionary = {}) {
  // The compressed column wins whenever it is set; the plain column is read only when it is NULL.
  if (!st.isNull(zCol)) return decompressText(st.blob(zCol), dictionary);
  return st.str(plainCol);
}

// The header's top bit: compressed with a preset dictionary (the version's text).
constexpr std::uint64_t kWithDictionary = 1ull << 63;
// zlib takes at most its window (32 KB) of a dictionary: the end of the text.
constexpr std::size_t kDictionaryBytes = 32768;

std::string_view dictionaryTail(std::string_view dictionary) {
  // Keeps the last 32768 bytes. A 40000-byte text gives bytes 7232 to the end, and compressText
  // and decompressText both call this, so they pass the same bytes.
  return dictionary.size() > kDictionaryBytes ? dictionary.substr(dictionary.size() - kDictionaryBytes) : dictionary;
}

}  // namespace

std::string compressText(std::string_view text, std::string_view dictionary) {
  // 8 bytes of original length (the top bit set when a dictionary was used), then the zlib
  // stream. Level 1: history texts are written on every save and read rarely, and the faster
  // level keeps most of the room (the coalesced history stays far inside its bound).
  z_stream z{};
  // Level 1 is zlib's fastest compression level.
  if (deflateInit(&z, 1) != Z_OK) throw DbError("history text could not be compressed");
  const auto dict = dictionaryTail(dictionary);
  std::uint64_t n = text.size();
  if (!dict.empty()) {
    // The length itself can never reach bit 63, so the flag and the length share the header
    // without clashing.
    n |= kWithDictionary;
    if (deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(dict.data()), static_cast<uInt>(dict.size())) != Z_OK) {
      deflateEnd(&z);
      throw DbError("history text could not be compressed");
    }
  }
  // deflateBound sizes the buffer for the worst case, so one deflate call with Z_FINISH can finish
  // the stream.
  std::string out(8 + deflateBound(&z, static_cast<uLong>(text.size())), '\0');
  // The header is copied in the machine's own byte order, and decompressText reads it back the
  // same way.
  std::memcpy(out.data(), &n, 8);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data() + 8);
  z.avail_out = static_cast<uInt>(out.size() - 8);
  const int rc = deflate(&z, Z_FINISH);
  const auto written = z.total_out;
  // Freed before the result check, so the stream is released on failure as well.
  deflateEnd(&z);
  if (rc != Z_STREAM_END) throw DbError("history text could not be compressed");
  out.resize(8 + written);
  return out;
}

std::string decompressText(std::string_view zText, std::string_view dictionary) {
  // Anything shorter than the header cannot be a stored text.
  if (zText.size() < 8) throw DbError("stored history text is damaged");
  std::uint64_t n = 0;
  std::memcpy(&n, zText.data(), 8);
  const bool withDictionary = (n & kWithDictionary) != 0;
  n &= ~kWithDictionary;
  // Caps the length read from a damaged header at 2^31 before that many bytes are allocated.
  if (n > (1ull << 31)) throw DbError("stored history text is damaged");
  std::string out(n, '\0');
  z_stream z{};
  if (inflateInit(&z) != Z_OK) throw DbError("stored history text is damaged");
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zText.data() + 8));
  z.avail_in = static_cast<uInt>(zText.size() - 8);
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(n);
  int rc = inflate(&z, Z_FINISH);
  // A stream made with a dictionary stops at Z_NEED_DICT. If the header lacks the flag, rc stays
  // Z_NEED_DICT and the text counts as damaged.
  if (rc == Z_NEED_DICT && withDictionary) {
    const auto dict = dictionaryTail(dictionary);
    rc = inflateSetDictionary(&z, reinterpret_cast<const Bytef*>(dict.data()), static_cast<uInt>(dict.size()));
    if (rc == Z_OK) rc = inflate(&z, Z_FINISH);
  }
  const auto produced = z.total_out;
  inflateEnd(&z);
  // Also rejects a stream that ends early or whose output length differs from the header's.
  if (rc != Z_STREAM_END || produced != n) throw DbError("stored history text is damaged");
  return out;
}

bool joinsLastVersion(const std::optional<LastVersion>& last, const HistorySave& save, std::int64_t window) {
  if (!last) return false;
  // Versions an author made on purpose (or that mark an event) are never merged, either way.
  if (save.type != 0 || !save.source.empty()) return false;
  if (last->type != 0 || !last->source.empty()) return false;
  // An unknown client ("") never joins, even with another unknown one.
  if (save.clientKey.empty() || save.clientKey != last->clientKey) return false;
  // The window is measured from the version's first save, not its latest. With startedAt=1000 and
  // window=180, a save at 1179 joins, while saves at 1180 or at 999 start a new version.
  return save.at >= last->startedAt && save.at - last->startedAt < window;
}

PackedHistory packHistory(std::string_view text, const std::optional<std::string>& doc) {
  PackedHistory p;
  p.textZ = compressText(text);
  // The document uses the text as its dictionary, so reading it back needs this same text.
  if (doc) p.docZ = compressText(*doc, text);
  p.preview = excerpt(text);
  return p;
}

namespace {

// The stored text of a version the chapter holds: eight bytes, shorter than any compressed text
// (a zlib stream alone takes more).
const std::string kHeldByChapter(8, '\xff');

// Only the marker has exactly eight bytes, because a real compressed text is the header plus a
// zlib stream. The SQL test length(textZ)=8 in beginHistory relies on the same fact.
bool heldByChapter(const std::string& textZ) { return textZ == kHeldByChapter; }

// The chapter's content at `version`: the text and document of the version it holds; nullopt
// when the chapter is no longer at that version.
using Content = std::pair<std::string, std::optional<std::string>>;
std::optional<Content> chapterAt(Conn& c, std::int64_t chapterId, std::int64_t version) {
  // Matching contentVersion makes a chapter that moved past the version return no row.
  auto st = c.prepare("SELECT textContent, contentJson FROM chapters WHERE id=?1 AND contentVersion=?2");
  st.bindAll(chapterId, version);
  if (!st.step()) return std::nullopt;
  std::optional<std::string> doc;
  if (!st.isNull(1)) doc = st.str(1);
  return Content{st.str(0), std::move(doc)};
}

Content heldContent(Conn& c, std::int64_t chapterId, std::int64_t version) {
  auto content = chapterAt(c, chapterId, version);
  // Within a snapshot the chapter is always at its newest version's; a write at READ COMMITTED
  // (PostgreSQL) may meet a save of another instance in between, and runs again.
  if (!content) throw DbRetry("the chapter moved on while its newest version was read");
  return std::move(*content);
}

}  // namespace

HistoryStep beginHistory(Conn& c, const HistorySave& s, std::int64_t window) {
  HistoryStep step;
  std::optional<LastVersion> last;
  bool held = false;
  std::int64_t heldVersion = 0;
  {
    // A row with a NULL textZ (a plain row from before compression) reads as not held.
    auto st = c.prepare(
        "SELECT id, type, source, clientKey, startedAt, coalesce(length(textZ), 0) = 8, contentVersion "
        "FROM chapterHistory WHERE chapterId=?1 ORDER BY id DESC LIMIT 1");
    st.bindAll(s.chapterId);
    if (st.step()) {
      step.lastId = st.i64(0);
      last = LastVersion{static_cast<int>(st.i64(1)), st.str(2), st.str(3), st.i64(4)};
      held = st.i64(5) != 0;
      heldVersion = st.i64(6);
    }
  }
  step.joins = joinsLastVersion(last, s, window);
  // A joined save overwrites this same row with the marker, so its old text is not kept.
  if (!step.joins && held) {
    // The newest version keeps the text it stood for before the chapter's content moves on.
    auto content = chapterAt(c, s.chapterId, heldVersion);
    if (!content) {
      // closing stays empty, so nothing is compressed for a version whose text the chapter no
      // longer holds.
      step.movedOn = true;
      return step;
    }
    step.closing = packHistory(content->first, content->second);
  }
  return step;
}

void finishHistory(Conn& c, const HistorySave& s, const HistoryStep& step) {
  // Set only when the save does not join, so this update and the joined update below never hit the
  // same row in one call.
  if (step.closing) {
    auto st = c.prepare("UPDATE chapterHistory SET textZ=?1, docZ=?2 WHERE id=?3");
    // The compressed text replaces the held marker, so from now on this row reads from its own
    // columns.
    st.bind(1, Blob{step.closing->textZ});
    if (step.closing->docZ) st.bind(2, Blob{*step.closing->docZ});
    else st.bind(2, Null{});
    st.bind(3, step.lastId);
    st.exec();
  }
  const auto versionName = "v" + std::to_string(s.version);
  const auto pre = excerpt(s.text);
  if (step.joins) {
    // startedAt, clientKey, type and source are left as they were, so the join window stays
    // anchored at the first save. Clearing textContent and contentJson drops any plain copy left
    // from before compression.
    c.run(
        "UPDATE chapterHistory SET contentVersion=?1, versionName=?2, title=?3, textContent='', textZ=?4, docZ=NULL, "
        "contentJson=NULL, wordCount=?5, preview=?6, createTime=?7 WHERE id=?8",
        s.version, versionName, s.title, Blob{kHeldByChapter}, s.words, pre, s.now, step.lastId);
    return;
  }
  c.run(
      "INSERT INTO chapterHistory(userId, bookId, chapterId, contentVersion, versionName, title, textContent, "
      "textZ, docZ, wordCount, type, source, remark, createTime, preview, clientKey, startedAt) "
      "VALUES(?1,?2,?3,?4,?5,?6,'',?7,NULL,?8,?9,?10,?11,?12,?13,?14,?15)",
      s.userId, s.bookId, s.chapterId, s.version, versionName, s.title, Blob{kHeldByChapter}, s.words, s.type,
      s.source, s.remark, s.now, pre, s.clientKey, s.at);
}

void recordHistory(Conn& c, const HistorySave& s, std::int64_t window) {
  // Begin and finish run back to back, with no content write between them.
  finishHistory(c, s, beginHistory(c, s, window));
}

json historyPage(Conn& c, std::int64_t userId, std::int64_t chapterId, std::int64_t limit, std::int64_t offset) {
  auto st = c.prepare(
      "SELECT id, chapterId, contentVersion, versionName, title, preview, substr(textContent, 1, 120), wordCount, "
      "type, remark, createTime, source, textZ IS NULL FROM chapterHistory WHERE chapterId=?1 AND userId=?2 "
      "ORDER BY id DESC LIMIT ?3 OFFSET ?4");
  st.bindAll(chapterId, userId, limit, offset);
  json list = json::array();
  while (st.step()) {
    // Rows from before compression (textZ IS NULL) take their excerpt from the plain text; all
    // other rows use the stored preview column.
    auto head = st.i64(12) ? st.str(6) : st.str(5);
    list.push_back({{"id", st.i64(0)},          {"chapterId", st.i64(1)}, {"contentVersion", st.i64(2)},
                    {"versionName", st.str(3)}, {"title", st.str(4)},     {"wordCount", st.i64(7)},
                    {"type", st.i64(8)},        {"remark", st.str(9)},    {"createTime", st.str(10)},
                    {"source", st.str(11)},     {"preview", preview(head)}});
  }
  return list;
}

std::optional<json> historyVersion(Conn& c, std::int64_t userId, std::int64_t id) {
  auto st = c.prepare(
      "SELECT id, chapterId, contentVersion, versionName, title, textContent, wordCount, type, remark, "
      "createTime, source, contentJson, textZ, docZ FROM chapterHistory WHERE id=?1 AND userId=?2");
  st.bindAll(id, userId);
  if (!st.step()) return std::nullopt;
  std::string text;
  std::optional<std::string> doc;
  // A held row's text and document come from the chapter, which throws DbRetry if the chapter has
  // moved on.
  if (!st.isNull(12) && heldByChapter(st.blob(12))) {
    std::tie(text, doc) = heldContent(c, st.i64(1), st.i64(2));
  } else {
    text = rowText(st, 12, 5);
    // The document column falls back to contentJson when docZ is NULL, and it is decompressed with
    // the text as its dictionary.
    doc = rowText(st, 13, 11, text);
  }
  return json{{"id", st.i64(0)},          {"chapterId", st.i64(1)},  {"contentVersion", st.i64(2)},
              {"versionName", st.str(3)}, {"title", st.str(4)},      {"textContent", std::move(text)},
              {"wordCount", st.i64(6)},   {"type", st.i64(7)},       {"remark", st.str(8)},
              {"createTime", st.str(9)},  {"source", st.str(10)},    {"contentJson", storedJson(doc.value_or(""))}};
}

std::optional<VersionContent> versionContent(Conn& c, std::int64_t userId, std::int64_t id) {
  auto st = c.prepare(
      "SELECT chapterId, title, textContent, contentJson, wordCount, contentVersion, textZ, docZ FROM chapterHistory "
      "WHERE id=?1 AND userId=?2");
  st.bindAll(id, userId);
  if (!st.step()) return std::nullopt;
  VersionContent v;
  v.chapterId = st.i64(0);
  v.title = st.str(1);
  v.words = st.i64(4);
  v.version = st.i64(5);
  if (!st.isNull(6) && heldByChapter(st.blob(6))) {
    std::tie(v.text, v.doc) = heldContent(c, v.chapterId, v.version);
    return v;
  }
  v.text = rowText(st, 6, 2);
  // Unlike historyVersion, the document is returned as raw text and is not parsed.
  if (!st.isNull(7)) v.doc = decompressText(st.blob(7), v.text);
  else if (!st.isNull(3)) v.doc = st.str(3);
  return v;
}

std::int64_t historyBytes(Conn& c, std::int64_t chapterId) {
  // Adds 64 bytes per row on top of the stored lengths; a chapter with no rows gives 0.
  return c
      .scalar(
          "SELECT coalesce(sum(length(textContent) + coalesce(length(contentJson),0) + coalesce(length(textZ),0) + "
          "coalesce(length(docZ),0) + length(preview) + 64), 0) FROM chapterHistory WHERE chapterId=?1",
          chapterId)
      .value_or(0);
}

}  // namespace mz::svc::store

#include "store/history.hpp"

#include <zlib.h>

#include <cstring>

namespace mz::svc::store {

namespace {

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
  for (auto& ch : out)
    if (ch == '\n' || ch == '\r') ch = ' ';
  return out;
}

json storedJson(const std::string& text) {
  if (text.empty()) return nullptr;
  auto j = parseJson(text);
  return j.is_discarded() ? json(nullptr) : j;
}

// A stored version's text: compressed in newer rows, plain in rows from before compression.
std::string rowText(Stmt& st, int zCol, int plainCol) {
  if (!st.isNull(zCol)) return decompressText(st.blob(zCol));
  return st.str(plainCol);
}

}  // namespace

std::string compressText(std::string_view text) {
  // 8 bytes of original length, then the zlib stream.
  uLongf bound = compressBound(static_cast<uLong>(text.size()));
  std::string out(8 + bound, '\0');
  std::uint64_t n = text.size();
  std::memcpy(out.data(), &n, 8);
  if (compress2(reinterpret_cast<Bytef*>(out.data() + 8), &bound, reinterpret_cast<const Bytef*>(text.data()),
                static_cast<uLong>(text.size()), 6) != Z_OK)
    throw DbError("history text could not be compressed");
  out.resize(8 + bound);
  return out;
}

std::string decompressText(std::string_view z) {
  if (z.size() < 8) throw DbError("stored history text is damaged");
  std::uint64_t n = 0;
  std::memcpy(&n, z.data(), 8);
  if (n > (1ull << 31)) throw DbError("stored history text is damaged");
  std::string out(n, '\0');
  uLongf len = static_cast<uLongf>(n);
  if (uncompress(reinterpret_cast<Bytef*>(out.data()), &len, reinterpret_cast<const Bytef*>(z.data() + 8),
                 static_cast<uLong>(z.size() - 8)) != Z_OK ||
      len != n)
    throw DbError("stored history text is damaged");
  return out;
}

bool joinsLastVersion(const std::optional<LastVersion>& last, const HistorySave& save, std::int64_t window) {
  if (!last) return false;
  // Versions an author made on purpose (or that mark an event) are never merged, either way.
  if (save.type != 0 || !save.source.empty()) return false;
  if (last->type != 0 || !last->source.empty()) return false;
  if (save.clientKey.empty() || save.clientKey != last->clientKey) return false;
  return save.at >= last->startedAt && save.at - last->startedAt < window;
}

PackedHistory packHistory(std::string_view text, const std::optional<std::string>& doc) {
  PackedHistory p;
  p.textZ = compressText(text);
  if (doc) p.docZ = compressText(*doc);
  p.preview = excerpt(text);
  return p;
}

void recordHistory(Conn& c, const HistorySave& s, std::int64_t window) {
  std::optional<LastVersion> last;
  std::int64_t lastId = 0;
  {
    auto st = c.prepare(
        "SELECT id, type, source, clientKey, startedAt FROM chapterHistory WHERE chapterId=?1 ORDER BY id DESC LIMIT 1");
    st.bindAll(s.chapterId);
    if (st.step()) {
      lastId = st.i64(0);
      last = LastVersion{static_cast<int>(st.i64(1)), st.str(2), st.str(3), st.i64(4)};
    }
  }
  std::optional<PackedHistory> own;
  if (!s.packed) own = packHistory(s.text, s.doc ? *s.doc : std::optional<std::string>{});
  const PackedHistory& packed = s.packed ? *s.packed : *own;
  const std::string& textZ = packed.textZ;
  const std::optional<std::string>& docZ = packed.docZ;
  const std::string& pre = packed.preview;
  auto versionName = "v" + std::to_string(s.version);
  auto docParam = [&](Stmt& st, int idx) {
    if (docZ) st.bind(idx, Blob{*docZ});
    else st.bind(idx, Null{});
  };
  if (joinsLastVersion(last, s, window)) {
    auto st = c.prepare(
        "UPDATE chapterHistory SET contentVersion=?1, versionName=?2, title=?3, textContent='', textZ=?4, docZ=?5, "
        "contentJson=NULL, wordCount=?6, preview=?7, createTime=?8 WHERE id=?9");
    st.bind(1, s.version).bind(2, versionName).bind(3, s.title).bind(4, Blob{textZ});
    docParam(st, 5);
    st.bind(6, s.words).bind(7, pre).bind(8, s.now).bind(9, lastId);
    st.exec();
    return;
  }
  auto st = c.prepare(
      "INSERT INTO chapterHistory(userId, bookId, chapterId, contentVersion, versionName, title, textContent, "
      "textZ, docZ, wordCount, type, source, remark, createTime, preview, clientKey, startedAt) "
      "VALUES(?1,?2,?3,?4,?5,?6,'',?7,?8,?9,?10,?11,?12,?13,?14,?15,?16)");
  st.bind(1, s.userId).bind(2, s.bookId).bind(3, s.chapterId).bind(4, s.version).bind(5, versionName);
  st.bind(6, s.title).bind(7, Blob{textZ});
  docParam(st, 8);
  st.bind(9, s.words).bind(10, s.type).bind(11, s.source).bind(12, s.remark).bind(13, s.now).bind(14, pre);
  st.bind(15, s.clientKey).bind(16, s.at);
  st.exec();
}

json historyPage(Conn& c, std::int64_t userId, std::int64_t chapterId, std::int64_t limit, std::int64_t offset) {
  auto st = c.prepare(
      "SELECT id, chapterId, contentVersion, versionName, title, preview, substr(textContent, 1, 120), wordCount, "
      "type, remark, createTime, source, textZ IS NULL FROM chapterHistory WHERE chapterId=?1 AND userId=?2 "
      "ORDER BY id DESC LIMIT ?3 OFFSET ?4");
  st.bindAll(chapterId, userId, limit, offset);
  json list = json::array();
  while (st.step()) {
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
  return json{{"id", st.i64(0)},          {"chapterId", st.i64(1)},  {"contentVersion", st.i64(2)},
              {"versionName", st.str(3)}, {"title", st.str(4)},      {"textContent", rowText(st, 12, 5)},
              {"wordCount", st.i64(6)},   {"type", st.i64(7)},       {"remark", st.str(8)},
              {"createTime", st.str(9)},  {"source", st.str(10)},    {"contentJson", storedJson(rowText(st, 13, 11))}};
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
  v.text = rowText(st, 6, 2);
  if (!st.isNull(7)) v.doc = decompressText(st.blob(7));
  else if (!st.isNull(3)) v.doc = st.str(3);
  v.words = st.i64(4);
  v.version = st.i64(5);
  return v;
}

std::int64_t historyBytes(Conn& c, std::int64_t chapterId) {
  return c
      .scalar(
          "SELECT coalesce(sum(length(textContent) + coalesce(length(contentJson),0) + coalesce(length(textZ),0) + "
          "coalesce(length(docZ),0) + length(preview) + 64), 0) FROM chapterHistory WHERE chapterId=?1",
          chapterId)
      .value_or(0);
}

}  // namespace mz::svc::store

/*
 * Keeps the authors' AI picture records: inserting one, listing a filtered page with its total,
 * deleting chosen records, and emptying a gallery. Every statement filters by userId. Covers are
 * left out of both the default listing and clearGallery.
 */
#include "store/images.hpp"

namespace mz::svc::store::images {

namespace {

// The column order must match the field order of Image, because read copies them by position.
constexpr const char* kColumns = "id, bookId, scene, title, prompt, style, imageUrl, errorMsg, createTime";

Image read(Stmt& st) {
  return {st.i64(0), st.i64(1), st.str(2), st.str(3), st.str(4), st.str(5), st.str(6), st.str(7), st.str(8)};
}

}  // namespace

std::int64_t add(Conn& c, std::int64_t userId, const Image& i) {
  c.run(
      "INSERT INTO aiImages(userId, bookId, scene, title, prompt, style, imageUrl, errorMsg, createTime) "
      "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
      userId, i.bookId, i.scene, i.title, i.prompt, i.style, i.imageUrl, i.errorMsg, i.createTime);
  return c.lastInsertId();
}

Page page(Conn& c, std::int64_t userId, const std::optional<std::string>& scene, std::optional<std::int64_t> bookId,
          std::int64_t limit, std::int64_t offset) {
  // One statement for every filter: an unset filter is a parameter that matches everything.
  const std::string where =
      " WHERE userId=?1 AND ((?2 = '' AND scene <> 'cover') OR scene = ?2) AND (?3 = 0 OR bookId = ?3)";
  // An unset scene becomes '' and an unset book becomes 0, which the WHERE clause treats as "no
  // filter". A real bookId of 0 therefore cannot be filtered on its own.
  const std::string sceneText = scene.value_or("");
  const std::int64_t book = bookId.value_or(0);
  Page out;
  out.total = c.scalar("SELECT COUNT(*) FROM aiImages" + where, userId, sceneText, book).value_or(0);
  // The count and the page share the same filter, and limit and offset follow as ?4 and ?5.
  auto st = c.prepare(std::string("SELECT ") + kColumns + " FROM aiImages" + where + " ORDER BY id DESC LIMIT ?4 OFFSET ?5");
  st.bindAll(userId, sceneText, book, limit, offset);
  while (st.step()) out.list.push_back(read(st));
  return out;
}

bool remove(Conn& c, std::int64_t userId, const std::vector<std::int64_t>& ids) {
  // All ids are checked before any delete, so nothing is removed when one is missing or foreign.
  // Duplicate ids pass, and an empty list returns true.
  for (auto id : ids)
    if (!c.scalar("SELECT 1 FROM aiImages WHERE id=?1 AND userId=?2", id, userId)) return false;
  for (auto id : ids) c.run("DELETE FROM aiImages WHERE id=?1 AND userId=?2", id, userId);
  return true;
}

std::int64_t clearGallery(Conn& c, std::int64_t userId, std::optional<std::int64_t> bookId) {
  c.run("DELETE FROM aiImages WHERE userId=?1 AND scene <> 'cover' AND (?2 = 0 OR bookId = ?2)", userId,
        bookId.value_or(0));
  // The changed-row count of the DELETE is the number of pictures removed.
  return c.changes();
}

}  // namespace mz::svc::store::images

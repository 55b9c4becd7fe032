// The book breakdown: uploads of every format it reads (EPUB by its contents or its spine), the
// refusals, ownership, demo books, the background analysis with its charges (exactly once per
// chapter, also across a kill -9 of the service), analyses from an AI service that are checked,
// and the report (its PDF read back with pdftotext).
#include <arpa/inet.h>
#include <iconv.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

#include "harness.hpp"

using mzt::json;

namespace {

// ---- files ------------------------------------------------------------------------------------

std::string zipOf(const std::vector<std::pair<std::string, std::string>>& entries) {
  // Builds a zip archive in memory with libzip. The buffer source is kept past zip_close, which
  // writes the archive into it, and is then reopened to copy its bytes out.
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &err);
  zip_source_keep(src);
  zip_t* za = zip_open_from_source(src, ZIP_TRUNCATE, &err);
  for (const auto& [name, bytes] : entries)
    zip_file_add(za, name.c_str(), zip_source_buffer(za, bytes.data(), bytes.size(), 0), 0);
  EXPECT_EQ(zip_close(za), 0);
  zip_source_open(src);
  zip_source_seek(src, 0, SEEK_END);
  // The size of the archive is the read position after seeking to the end.
  std::string out(static_cast<std::size_t>(zip_source_tell(src)), '\0');
  zip_source_seek(src, 0, SEEK_SET);
  zip_source_read(src, out.data(), out.size());
  zip_source_close(src);
  zip_source_free(src);
  return out;
}

// Wraps a body in an XHTML page with the EPUB namespace; the title is the file name, not a chapter
// title.
std::string xhtml(const std::string& title, const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?><html xmlns=\"http://www.w3.org/1999/xhtml\" "
         "xmlns:epub=\"http://www.idpf.org/2007/ops\"><head><title>" +
         title + "</title></head><body>" + body + "</body></html>";
}

// An EPUB whose spine holds `spine` (file, text) in that order; with `nav`, a navigation
// document lists the files in the order given there (with labels), which is the book's order.
std::string epub(const std::vector<std::pair<std::string, std::string>>& spine,
                 const std::vector<std::pair<std::string, std::string>>& nav = {}) {
  // Each spine file gets manifest id d<i> and an itemref in the same order. Without a nav entry, a
  // file's chapter title is its file name, as the expected titles show.
  std::string manifest, order, navList;
  std::vector<std::pair<std::string, std::string>> parts = {
      {"mimetype", "application/epub+zip"},
      {"META-INF/container.xml",
       "<?xml version=\"1.0\"?><container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">"
       "<rootfiles><rootfile full-path=\"OEBPS/content.opf\" media-type=\"application/oebps-package+xml\"/>"
       "</rootfiles></container>"}};
  for (std::size_t i = 0; i < spine.size(); ++i) {
    manifest += "<item id=\"d" + std::to_string(i) + "\" href=\"text/" + spine[i].first +
                "\" media-type=\"application/xhtml+xml\"/>";
    order += "<itemref idref=\"d" + std::to_string(i) + "\"/>";
    parts.push_back({"OEBPS/text/" + spine[i].first, xhtml(spine[i].first, spine[i].second)});
  }
  if (!nav.empty()) {
    // Nav links carry a #top fragment, and each label becomes the chapter title of its file.
    for (const auto& [file, label] : nav) navList += "<li><a href=\"text/" + file + "#top\">" + label + "</a></li>";
    manifest += "<item id=\"nav\" href=\"nav.xhtml\" properties=\"nav\" media-type=\"application/xhtml+xml\"/>";
    parts.push_back({"OEBPS/nav.xhtml", xhtml("目录", "<nav epub:type=\"toc\"><ol>" + navList + "</ol></nav>")});
  }
  // dc:title gives the project title "试读本" to both EPUB cases, whatever the file name.
  parts.push_back({"OEBPS/content.opf",
                   "<?xml version=\"1.0\"?><package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\">"
                   "<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title>试读本</dc:title></metadata>"
                   "<manifest>" +
                       manifest + "</manifest><spine>" + order + "</spine></package>"});
  return zipOf(parts);
}

// Each pair is a style and a text. A non-empty style adds a paragraph style, and the Heading1
// paragraphs become chapter titles; the project title comes from the file name ("book").
std::string docx(const std::vector<std::pair<std::string, std::string>>& paragraphs) {
  std::string body;
  for (const auto& [style, text] : paragraphs)
    body += "<w:p>" + (style.empty() ? "" : "<w:pPr><w:pStyle w:val=\"" + style + "\"/></w:pPr>") +
            "<w:r><w:t>" + text + "</w:t></w:r></w:p>";
  const char* ns = "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"";
  return zipOf({{"[Content_Types].xml", "<?xml version=\"1.0\"?><Types/>"},
                {"word/document.xml",
                 std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:document ") + ns + "><w:body>" + body +
                     "</w:body></w:document>"}});
}

std::string toGb18030(const std::string& utf8) {
  iconv_t cd = iconv_open("GB18030", "UTF-8");
  // Twice the input plus 16 bytes leaves room for any character, since GB18030 uses at most four
  // bytes where UTF-8 uses one to four. The iconv result is not checked; the string is cut to what
  // was written.
  std::string out(utf8.size() * 2 + 16, '\0');
  char* in = const_cast<char*>(utf8.data());
  std::size_t inLeft = utf8.size(), outLeft = out.size();
  char* o = out.data();
  iconv(cd, &in, &inLeft, &o, &outLeft);
  iconv_close(cd);
  out.resize(out.size() - outLeft);
  return out;
}

// A novel of `chapters` chapters with a few paragraphs each; chapter n names its own marker.
std::string novel(int chapters, int paragraphs = 4) {
  // The first line names the book in 《》, and the TXT cases take the project title from it, so
  // gb.txt still gets "潮汐之城".
  std::string t = "《潮汐之城》\n作者：测试作者\n\n";
  for (int c = 1; c <= chapters; ++c) {
    t += "第" + std::to_string(c) + "章 雨夜" + std::to_string(c) + "\n";
    for (int p = 0; p < paragraphs; ++p)
      t += "林照推开门，屋里很安静。“你早就知道了？”沈砚问道。林照没有回答，只在纸上写下标记" + std::to_string(c) + "号。\n";
  }
  return t;
}

// ---- service helpers --------------------------------------------------------------------------

json ok(const mzt::Reply& r) {
  EXPECT_EQ(r.env.value("code", 0), 200) << r.body.substr(0, 400);
  return r.env.is_object() && r.env.contains("data") ? r.env["data"] : json();
}

std::string tokenOf(mzt::Service& s, const std::string& phone) { return s.registerAuthor(phone)["token"].get<std::string>(); }

json upload(mzt::Service& s, const std::string& token, const std::string& name, const std::string& bytes) {
  return ok(s.upload("/breakdown/project/upload", {{"scene", "breakdown"}}, name, bytes, token));
}

json chapterList(mzt::Service& s, const std::string& token, std::int64_t project) {
  return ok(s.get("/breakdown/chapter/list?projectId=" + std::to_string(project), token));
}

std::vector<std::string> titles(const json& list) {
  std::vector<std::string> out;
  for (const auto& c : list) out.push_back(c["title"].get<std::string>());
  return out;
}

std::int64_t points(mzt::Service& s, const std::string& token) {
  return ok(s.get("/user/wallet/info", token))["points"].get<std::int64_t>();
}

// The ledger's breakdown charges, by description.
std::vector<json> charges(mzt::Service& s, const std::string& token) {
  std::vector<json> out;
  auto page = ok(s.get("/user/wallet/bill/page?page=1&size=100", token));
  for (const auto& e : page["list"])
    if (e["description"].get<std::string>().rfind("拆书：", 0) == 0) out.push_back(e);
  return out;
}

// Polls the chapter list until `done` holds (at most `seconds`).
json waitFor(mzt::Service& s, const std::string& token, std::int64_t project, const std::function<bool(const json&)>& done,
             int seconds = 30) {
  json list;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < until) {
    list = chapterList(s, token, project);
    if (done(list)) return list;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ADD_FAILURE() << "gave up waiting; chapters: " << list.dump();
  return list;
}

int countStatus(const json& list, const std::string& status) {
  int n = 0;
  // Each match adds the bool as 0 or 1.
  for (const auto& c : list) n += c["status"] == status;
  return n;
}

// ---- a fake AI service answering every request with the next of its replies --------------------

class FakeAi {
 public:
  // Binds loopback with port 0, so the system picks a free port, then reads it back with
  // getsockname. The thread hands connection i reply i, and every connection past the last gets
  // the last reply again.
  explicit FakeAi(std::vector<std::string> replies) : replies_(std::move(replies)) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 16);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      for (std::size_t i = 0;; ++i) {
        int c = accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        serve(c, replies_[std::min(i, replies_.size() - 1)]);
      }
    });
  }
  // shutdown makes the blocked accept fail, which ends the thread before join.
  ~FakeAi() {
    shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1"; }

 private:
  // Reads until the headers and the Content-Length bytes of body have arrived. A request without
  // that header stops at the end of its headers. The answer is a streamed chat reply: one event
  // whose delta holds the whole text, then [DONE].
  static void serve(int c, const std::string& reply) {
    std::string buf;
    char tmp[8192];
    std::size_t len = 0, headEnd = std::string::npos;
    while (true) {
      auto n = recv(c, tmp, sizeof tmp, 0);
      if (n <= 0) break;
      buf.append(tmp, static_cast<std::size_t>(n));
      if (headEnd == std::string::npos && (headEnd = buf.find("\r\n\r\n")) != std::string::npos) {
        auto lower = buf.substr(0, headEnd);
        for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        auto at = lower.find("content-length:");
        // 15 is the length of "content-length:"; stoul skips the space after it. Headers are
        // lowercased first, so any capitalisation matches.
        if (at != std::string::npos) len = std::stoul(lower.substr(at + 15));
      }
      // 4 skips the blank line that ends the headers.
      if (headEnd != std::string::npos && buf.size() >= headEnd + 4 + len) break;
    }
    json piece = {{"choices", json::array({{{"index", 0}, {"delta", {{"content", reply}}}, {"finish_reason", nullptr}}})}};
    std::string events = "data: " + piece.dump() + "\n\ndata: [DONE]\n\n";
    std::string out = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nContent-Length: " +
                      std::to_string(events.size()) + "\r\nConnection: close\r\n\r\n" + events;
    ::send(c, out.data(), out.size(), MSG_NOSIGNAL);
    ::close(c);
  }
  std::vector<std::string> replies_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

std::string pdftotext(const std::string& pdf) {
  mzt::TempDir dir;
  const auto in = dir.path / "r.pdf", out = dir.path / "r.txt";
  std::ofstream(in, std::ios::binary) << pdf;
  const std::string cmd = "pdftotext -enc UTF-8 '" + in.string() + "' '" + out.string() + "' 2>/dev/null";
  // A failed command gives an empty string, which the report test catches.
  if (std::system(cmd.c_str()) != 0) return {};
  std::ifstream f(out, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// pdftotext places spaces, line breaks and form feeds as its layout requires, so both sides are
// compared without them.
std::string withoutSpace(std::string s) {
  std::string out;
  for (char c : s)
    if (c != ' ' && c != '\n' && c != '\r' && c != '\f') out += c;
  return out;
}

}  // namespace

TEST(Breakdown, UploadSplitsEveryFormatIntoChaptersInReadingOrder) {
  mzt::Service s;
  auto token = tokenOf(s, "13700000001");
  struct Case {
    const char* what;
    std::string name, bytes;
    std::vector<std::string> chapters;
    std::string title;
  };
  std::vector<Case> cases = {
      {"TXT in UTF-8", "潮汐之城.txt", novel(3), {"第1章 雨夜1", "第2章 雨夜2", "第3章 雨夜3"}, "潮汐之城"},
      {"TXT in GB18030", "gb.txt", toGb18030(novel(2)), {"第1章 雨夜1", "第2章 雨夜2"}, "潮汐之城"},
      {"DOCX with heading styles",
       "book.docx",
       docx({{"Heading1", "第一章 出城"}, {"", "城门开了。"}, {"Heading1", "第二章 入山"}, {"", "山路很长。"}}),
       {"第一章 出城", "第二章 入山"},
       "book"},
      // The contents put the second spine document first: its order is the book's; the note they
      // leave out stays after the document it follows in the spine.
      {"EPUB with a navigation document",
       "nav.epub",
       epub({{"b.xhtml", "<p>乙篇正文。</p>"}, {"a.xhtml", "<p>甲篇正文。</p>"}, {"note.xhtml", "<p>附记正文。</p>"}},
            {{"a.xhtml", "甲篇"}, {"b.xhtml", "乙篇"}}),
       {"甲篇", "note.xhtml", "乙篇"},
       "试读本"},
      {"EPUB with only a spine",
       "spine.epub",
       epub({{"b.xhtml", "<p>乙篇正文。</p>"}, {"a.xhtml", "<p>甲篇正文。</p>"}}),
       {"b.xhtml", "a.xhtml"},
       "试读本"},
  };
  // Every upload starts in wait with progress 0, and splits into exactly the expected chapters,
  // which all wait.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto p = upload(s, token, c.name, c.bytes);
    EXPECT_EQ(p["status"], "wait");
    EXPECT_EQ(p["progress"], 0);
    EXPECT_EQ(p["title"], c.title);
    EXPECT_EQ(p["chapterCount"], c.chapters.size());
    EXPECT_GT(p["wordCount"].get<int>(), 0);
    auto list = chapterList(s, token, p["id"].get<std::int64_t>());
    EXPECT_EQ(titles(list), c.chapters);
    EXPECT_EQ(countStatus(list, "wait"), static_cast<int>(c.chapters.size()));
  }
  // The nav order keeps the text of the documents it leaves out.
  auto history = ok(s.get("/breakdown/project/history", token));
  ASSERT_EQ(history.size(), cases.size());
  // The history is newest first: of five uploads in case order, the nav EPUB was the fourth, so it
  // sits at index 1.
  auto navProject = history[1]["id"].get<std::int64_t>();
  auto list = chapterList(s, token, navProject);
  // In the nav order, the chapter at index 1 is note.xhtml; its first paragraph is the note's own
  // text, and there is no analysis yet.
  auto third = ok(s.get("/breakdown/chapter/detail?id=" + std::to_string(list[1]["id"].get<std::int64_t>()), token));
  EXPECT_EQ(third["paragraphs"][0]["text"], "附记正文。");
  EXPECT_TRUE(third["analysis"].is_null());
}

TEST(Breakdown, RefusalsKeepWhatIsStored) {
  mzt::Service s;
  auto token = tokenOf(s, "13700000002");
  auto kept = upload(s, token, "kept.txt", novel(2));
  // The PNG signature plus filler bytes, enough to be recognised as a picture.
  std::string png = "\x89PNG\r\n\x1a\n";
  png += std::string(64, 'x');
  struct Case {
    const char* what;
    std::string name, bytes;
    int code;
  };
  std::vector<Case> cases = {
      {"an empty file", "empty.txt", "", 400},
      {"a picture", "cover.png", png, 400},
      {"a broken zip", "book.epub", std::string("PK\x03\x04", 4) + std::string(200, 'z'), 400},
      // Over the general 20 MB request limit but within this route's 50 MB: the file itself is judged.
      {"a 21 MB picture", "big.png", png + std::string(21u << 20, 'x'), 400},
      {"a file over 50 MB", "huge.txt", std::string((50u << 20) + 1, 'a'), 413},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = s.upload("/breakdown/project/upload", {{"scene", "breakdown"}}, c.name, c.bytes, token);
    EXPECT_EQ(r.env.value("code", 0), c.code) << r.body.substr(0, 300);
    EXPECT_FALSE(r.env.value("msg", "").empty());
  }
  // Even without the scene field, a picture is refused, with a message that names pictures.
  auto refusedMsg = s.upload("/breakdown/project/upload", {}, "cover.png", png, token).env.value("msg", "");
  EXPECT_NE(refusedMsg.find("图片"), std::string::npos) << refusedMsg;
  // Requests that name nothing to analyse or cannot be paid start nothing.
  auto project = kept["id"].get<std::int64_t>();
  auto before = points(s, token);
  // One chapter of 60000 characters costs 15 points. Starting it is refused with 403 for lack of
  // points, and the chapter is left waiting.
  auto bigBook = upload(s, token, "big.txt", "第1章 长章\n" + std::string(60000, 'x') + "\n");
  auto r = s.post("/breakdown/project/continue", {{"projectId", bigBook["id"]}, {"count", 1}, {"async", 1}}, token);
  EXPECT_EQ(r.env.value("code", 0), 403) << r.body;
  EXPECT_NE(r.env.value("msg", "").find("积分不足"), std::string::npos);
  EXPECT_EQ(countStatus(chapterList(s, token, bigBook["id"].get<std::int64_t>()), "wait"), 1);
  auto est = ok(s.post("/breakdown/project/estimate", {{"projectId", bigBook["id"]}, {"count", 5}}, token));
  // Asking for 5 chapters of a one-chapter book counts just the one.
  EXPECT_EQ(est["chapterCount"], 1);
  EXPECT_EQ(est["words"], 60000);
  EXPECT_EQ(est["cost"], 15);  // 4000 characters a point
  // A count of 0, a count of 101, and an empty chapter list are all refused with 400.
  for (const json& body : {json{{"projectId", project}, {"count", 0}}, json{{"projectId", project}, {"count", 101}},
                           json{{"projectId", project}, {"chapterIds", json::array()}}})
    EXPECT_EQ(s.post("/breakdown/project/continue", body, token).env.value("code", 0), 400) << body.dump();
  // Neither the refusals nor the unpaid start took any points.
  EXPECT_EQ(points(s, token), before);
  auto history = ok(s.get("/breakdown/project/history", token));
  // Only the kept book and the 60000-character book were stored; the kept one is older, so it
  // comes second.
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[1]["id"], project);
  EXPECT_EQ(history[1]["chapterCount"], 2);
}

TEST(Breakdown, AnotherAuthorsProjectsAndChaptersReadAsMissing) {
  mzt::Service s;
  auto owner = tokenOf(s, "13700000003"), other = tokenOf(s, "13700000004");
  auto p = upload(s, owner, "mine.txt", novel(2));
  const auto project = p["id"].get<std::int64_t>();
  const auto chapter = chapterList(s, owner, project)[0]["id"].get<std::int64_t>();
  const std::string pid = std::to_string(project), cid = std::to_string(chapter);
  // Every call the other author makes on the owner's project or chapter gets 404, as does the
  // owner asking for a project id that does not exist.
  std::vector<mzt::Reply> replies = {
      s.get("/breakdown/project/detail?id=" + pid, other),
      s.get("/breakdown/chapter/list?projectId=" + pid, other),
      s.get("/breakdown/chapter/detail?id=" + cid, other),
      s.post("/breakdown/project/estimate", {{"projectId", project}, {"count", 1}}, other),
      s.post("/breakdown/project/continue", {{"projectId", project}, {"count", 1}, {"async", 1}}, other),
      s.post("/breakdown/project/export", {{"projectId", project}, {"format", "pdf"}}, other),
      s.post("/breakdown/chapter/delete", {{"id", chapter}}, other),
      s.post("/breakdown/project/delete", {{"id", project}}, other),
      s.get("/breakdown/project/detail?id=999999", owner),
  };
  for (std::size_t i = 0; i < replies.size(); ++i) EXPECT_EQ(replies[i].env.value("code", 0), 404) << i << replies[i].body;
  // Naming another author's chapter in one's own project is refused the same way.
  auto mine = upload(s, other, "theirs.txt", novel(1));
  // Naming a foreign chapter in one's own project is also refused with 404.
  EXPECT_EQ(s.post("/breakdown/project/estimate", {{"projectId", mine["id"]}, {"chapterIds", {chapter}}}, other)
                .env.value("code", 0),
            404);
  EXPECT_TRUE(ok(s.get("/breakdown/project/history", other)).size() == 1);
  auto still = ok(s.get("/breakdown/project/detail?id=" + pid, owner));
  EXPECT_EQ(still["chapterCount"], 2);
  // The refused calls neither deleted nor started anything.
  EXPECT_EQ(still["status"], "wait");
}

TEST(Breakdown, WorkerResumesAfterKillAndChargesOncePerChapter) {
  // Each offline analysis takes 8 pieces of 120 ms: the kill lands while chapters are in hand.
  mzt::Env env = {{"MZ_AI_PIECE_DELAY_MS", "120"}, {"MZ_BREAKDOWN_LEASE_SECONDS", "2"}};
  if (mzt::onPostgres()) env["MZ_SERVICE_DATABASE"] = mzt::freshPostgresDatabase();
  auto first = std::make_unique<mzt::Service>(env);
  env["MZ_TEST_DATA_DIR"] = first->dataDir().string();
  auto token = tokenOf(*first, "13700000005");
  const auto start = points(*first, token);
  // Six chapters of eight short paragraphs. Each is far below 4000 characters, so it costs one
  // point: 6 in all.
  auto p = upload(*first, token, "six.txt", novel(6, 8));
  const auto project = p["id"].get<std::int64_t>();
  auto est = ok(first->post("/breakdown/project/estimate", {{"projectId", project}, {"count", 6}}, token));
  EXPECT_EQ(est["chapterCount"], 6);
  EXPECT_EQ(est["cost"], 6);
  auto started = ok(first->post("/breakdown/project/continue", {{"projectId", project}, {"count", 6}, {"async", 1}}, token));
  EXPECT_EQ(started["chapterIds"].size(), 6u);
  EXPECT_EQ(started["cost"], 6);
  // Starting the same chapters again while they run starts nothing.
  EXPECT_EQ(first->post("/breakdown/project/continue", {{"projectId", project}, {"chapterIds", started["chapterIds"]}}, token)
                .env.value("code", 0),
            400);
  // Waits for at least one finished chapter and confirms the project is still processing, so the
  // kill falls in the middle of the run.
  waitFor(*first, token, project, [](const json& l) { return countStatus(l, "done") >= 1; });
  EXPECT_EQ(ok(first->get("/breakdown/project/detail?id=" + std::to_string(project), token))["status"], "processing");
  first->unreachableIsExpected = true;
  ASSERT_EQ(::kill(first->pid(), SIGKILL), 0);
  first.reset();

  // It reopens the first service's data and goes on with the chapters left unfinished.
  mzt::Service second(env);
  auto list = chapterList(second, token, project);
  // If all six were done before the kill, the resume path would be left untested.
  EXPECT_LT(countStatus(list, "done"), 6) << "the kill came too late to leave work behind";
  list = waitFor(second, token, project, [](const json& l) { return countStatus(l, "done") == 6; });
  auto detail = ok(second.get("/breakdown/project/detail?id=" + std::to_string(project), token));
  EXPECT_EQ(detail["status"], "done");
  EXPECT_EQ(detail["progress"], 100);
  EXPECT_GE(detail["characterCount"].get<int>(), 2);
  EXPECT_FALSE(detail["mood"].get<std::string>().empty());
  EXPECT_FALSE(detail["tags"].empty());
  auto paid = charges(second, token);
  // Six charges of one point each, with six distinct descriptions. A chapter charged both before
  // and after the kill would show up as a repeated description.
  EXPECT_EQ(paid.size(), 6u);
  std::set<std::string> chapters;
  for (const auto& e : paid) {
    EXPECT_EQ(e["amount"], -1);
    chapters.insert(e["description"].get<std::string>());
  }
  EXPECT_EQ(chapters.size(), 6u) << "a chapter was charged twice";
  EXPECT_EQ(points(second, token), start - 6);

  // The analysis is built from the chapter's own text: its sentences, its names, its paragraphs.
  auto ch = ok(second.get("/breakdown/chapter/detail?id=" + std::to_string(list[3]["id"].get<std::int64_t>()), token));
  ASSERT_TRUE(ch["analysis"].is_object());
  EXPECT_NE(ch["analysis"]["summary"].get<std::string>().find("林照"), std::string::npos);
  const auto& outline = ch["analysis"]["outline"];
  ASSERT_GE(outline.size(), 1u);
  // list[3] is chapter 4, so its first outline entry must quote that chapter's own marker, 标记4号.
  EXPECT_NE(outline[0]["text"].get<std::string>().find("标记4号"), std::string::npos) << outline[0].dump();
  EXPECT_EQ(ch["paragraphs"].size(), 8u);
  // Every paragraph points at an outline entry, and the first paragraph points at the first entry.
  for (const auto& para : ch["paragraphs"]) EXPECT_TRUE(para["insightId"].is_number()) << para.dump();
  EXPECT_EQ(ch["paragraphs"][0]["insightId"], outline[0]["id"]);
  for (const auto& in : outline) {
    EXPECT_FALSE(in["range"].get<std::string>().empty());
    // Each outline entry has a range, and every tag tone is one of five known values.
    for (const auto& tag : in["tags"])
      EXPECT_TRUE(std::set<std::string>({"success", "warning", "danger", "info", "primary"}).count(tag["tone"]));
  }
}

TEST(Breakdown, AnswersOfTheAiServiceAreCheckedAndAFailureCostsNothing) {
  // A reply wrapped in a json code fence is accepted. Its second tag has the unknown tone "blue",
  // which becomes "info".
  const std::string good =
      "```json\n{\"summary\":\"林照夜访旧宅。\",\"outline\":[{\"title\":\"夜访\",\"startParagraph\":1,\"endParagraph\":2,"
      "\"text\":\"开门见山。\",\"tags\":[{\"text\":\"悬念\",\"tone\":\"warning\"},{\"text\":\"怪\",\"tone\":\"blue\"}]}]}\n```";
  // In order: text that is not JSON, an outline reaching paragraph 99 of a two-paragraph chapter,
  // and the good reply.
  FakeAi ai({"这不是 JSON", "{\"summary\":\"x\",\"outline\":[{\"title\":\"越界\",\"startParagraph\":1,\"endParagraph\":99}]}", good});
  mzt::Service s({{"MZ_AI_UPSTREAM_URL", ai.url()}, {"MZ_AI_UPSTREAM_KEY", "test-key"}});
  auto token = tokenOf(s, "13700000006");
  const auto start = points(s, token);
  auto p = upload(s, token, "three.txt", novel(3, 2));
  const auto project = p["id"].get<std::int64_t>();
  auto list = chapterList(s, token, project);
  // One chapter at a time, so that each meets the next reply.
  for (int i = 0; i < 3; ++i) {
    auto id = list[i]["id"].get<std::int64_t>();
    ok(s.post("/breakdown/project/continue", {{"projectId", project}, {"chapterIds", {id}}, {"async", 1}}, token));
    // Waits until chapter i reaches done or failed, so the next start meets the next reply.
    waitFor(s, token, project, [&](const json& l) { return l[i]["status"] == "done" || l[i]["status"] == "failed"; });
  }
  list = chapterList(s, token, project);
  EXPECT_EQ(list[0]["status"], "failed");
  EXPECT_EQ(list[1]["status"], "failed");
  EXPECT_EQ(list[2]["status"], "done");
  auto failed = ok(s.get("/breakdown/chapter/detail?id=" + std::to_string(list[1]["id"].get<std::int64_t>()), token));
  // The out-of-range outline fails its chapter with a message about the overrun.
  EXPECT_NE(failed["errorMsg"].get<std::string>().find("超出"), std::string::npos) << failed.dump();
  auto done = ok(s.get("/breakdown/chapter/detail?id=" + std::to_string(list[2]["id"].get<std::int64_t>()), token));
  EXPECT_EQ(done["analysis"]["summary"], "林照夜访旧宅。");
  // Paragraphs 1 to 2 give the range "第 1–2 段".
  EXPECT_EQ(done["analysis"]["outline"][0]["range"], "第 1–2 段");
  EXPECT_EQ(done["analysis"]["outline"][0]["tags"][1]["tone"], "info");  // an unknown tone is read as plain
  // Only the chapter that succeeded was charged; the two failures cost nothing.
  EXPECT_EQ(charges(s, token).size(), 1u);
  EXPECT_EQ(points(s, token), start - 1);
  // Two failed chapters and one done one leave the project failed.
  EXPECT_EQ(ok(s.get("/breakdown/project/detail?id=" + std::to_string(project), token))["status"], "failed");
  // A failed chapter can be tried again (the service now answers well).
  auto retry = ok(s.post("/breakdown/project/estimate", {{"projectId", project}, {"count", 5}}, token));
  // Only the two failed chapters count as open again; the done one is excluded.
  EXPECT_EQ(retry["chapterCount"], 2);
}

TEST(Breakdown, DemoBooksAndTheReport) {
  mzt::Service s;
  auto token = tokenOf(s, "13700000007");
  // There is no demo 4; demo 2 exists and comes with three chapters already analysed.
  EXPECT_EQ(s.post("/breakdown/project/createFromDemo", {{"demoId", 4}}, token).env.value("code", 0), 404);
  auto demo = ok(s.post("/breakdown/project/createFromDemo", {{"demoId", 2}}, token));
  const auto project = demo["projectId"].get<std::int64_t>();
  EXPECT_EQ(demo["summary"]["sample"], true);
  EXPECT_NE(demo["summary"]["title"].get<std::string>().find("示例"), std::string::npos);
  EXPECT_EQ(demo["summary"]["statusSummary"]["done"], 3);
  EXPECT_EQ(demo["summary"]["tags"][0], "科幻");
  // The same demo twice gives the same book.
  auto again = ok(s.post("/breakdown/project/createFromDemo", {{"demoId", 2}}, token));
  // Both copies of the demo are compared by their chapter titles.
  auto a = chapterList(s, token, project), b = chapterList(s, token, again["projectId"].get<std::int64_t>());
  EXPECT_EQ(titles(a), titles(b));
  auto first = ok(s.get("/breakdown/chapter/detail?id=" + std::to_string(a[0]["id"].get<std::int64_t>()), token));
  ASSERT_TRUE(first["analysis"].is_object());

  auto pdf = s.post("/breakdown/project/export", {{"projectId", project}, {"format", "pdf"}}, token);
  ASSERT_EQ(pdf.status, 200);
  EXPECT_EQ(pdf.headers["content-type"], "application/pdf");
  ASSERT_EQ(pdf.body.rfind("%PDF-", 0), 0u);
  // The PDF is read back as text and stripped of spacing before any search.
  auto text = withoutSpace(pdftotext(pdf.body));
  ASSERT_FALSE(text.empty()) << "pdftotext could not read the report";
  // The report must hold the first chapter's first and last paragraphs, its summary, its first
  // outline title, the last chapter's title, and the section label.
  for (const std::string& want :
       {first["paragraphs"][0]["text"].get<std::string>(), first["paragraphs"].back()["text"].get<std::string>(),
        first["analysis"]["summary"].get<std::string>(), first["analysis"]["outline"][0]["title"].get<std::string>(),
        a.back()["title"].get<std::string>(), std::string("本章细纲")})
    EXPECT_NE(text.find(withoutSpace(want)), std::string::npos) << want;

  auto word = s.post("/breakdown/project/export", {{"projectId", project}, {"format", "word"}}, token);
  ASSERT_EQ(word.status, 200);
  // The word export is answered as application/msword, and its body holds the summary's bytes as
  // they are.
  EXPECT_EQ(word.headers["content-type"], "application/msword");
  EXPECT_NE(word.body.find(first["analysis"]["summary"].get<std::string>()), std::string::npos);
  auto bad = s.post("/breakdown/project/export", {{"projectId", project}, {"format", "rtf"}}, token);
  // An unknown format is refused with 400.
  EXPECT_EQ(bad.env.value("code", 0), 400);

  // Deleting a chapter and then the project removes them for this author only.
  ok(s.post("/breakdown/chapter/delete", {{"id", a[0]["id"]}}, token));
  EXPECT_EQ(chapterList(s, token, project).size(), a.size() - 1);
  ok(s.post("/breakdown/project/delete", {{"id", project}}, token));
  // Once the project is deleted, its chapter list answers 404.
  EXPECT_EQ(s.get("/breakdown/chapter/list?projectId=" + std::to_string(project), token).env.value("code", 0), 404);
  // Only the second copy of the demo is left in the history.
  EXPECT_EQ(ok(s.get("/breakdown/project/history", token)).size(), 1u);
}

// The upload store: type from the bytes, scene limits, random names, safe serving.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>

#include "uploads/uploads.hpp"

namespace fs = std::filesystem;
using namespace mz::uploads;

namespace {

// Creates a uniquely named directory under the system temp folder for one test and removes it with
// everything inside when the test ends, so each test writes into its own empty folder.
class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    // Two random_device draws are joined into the name so that tests running side by side are
    // unlikely to share a folder.
    path_ = fs::temp_directory_path() / ("mz-up-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(path_);
  }
  ~TempDir() {
    // The error_code overload of remove_all reports failure through ec instead of throwing, so a
    // cleanup problem cannot throw out of the destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The length is passed explicitly because the literal holds NUL bytes; without it the string would
// end at the first zero and the header would be cut short.
const std::string kPng = std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0", 29);
// The signature is padded with filler bytes so the input is longer than the bare header that sniff
// has to recognise.
const std::string kJpeg = std::string("\xFF\xD8\xFF\xE0\0\x10JFIF\0", 11) + std::string(64, 'j');
const std::string kGif = "GIF89a" + std::string(32, '\x01');
const std::string kWebp = std::string("RIFF\x24\0\0\0WEBPVP8 ", 16) + std::string(32, '\x02');

// Lists every entry below dir, nested folders included, so the tests can count what a store left
// on disk.
std::vector<fs::path> filesIn(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) out.push_back(e.path());
  return out;
}

std::string readFile(const fs::path& p) {
  // Binary mode keeps the bytes unchanged, so the stored file can be compared exactly with the
  // input.
  std::ifstream f(p, std::ios::binary);
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

}  // namespace

TEST(UploadSniff, TypeComesFromTheBytes) {
  // A null ext means sniff must reject the bytes; the cases that look like an image by name or by
  // a short prefix, but not by their full header, are all expected to be refused.
  struct Case {
    const char* name;
    std::string bytes;
    const char* ext;  // nullptr: not an accepted image
  } cases[] = {
      {"png", kPng, "png"},
      {"jpeg", kJpeg, "jpg"},
      {"gif", kGif, "gif"},
      {"webp", kWebp, "webp"},
      {"avif", std::string("\0\0\0\x1C" "ftypavif", 12) + std::string(20, '\0'), "avif"},
      {"bmp", std::string("BM\0\0\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0", 18) + std::string(16, '\0'), "bmp"},
      {"text", "hello, I am a png", nullptr},
      {"svg (script capable)", "<svg xmlns=\"http://www.w3.org/2000/svg\"><script>x</script></svg>", nullptr},
      {"html", "<html><body>hi</body></html>", nullptr},
      {"truncated png", kPng.substr(0, 5), nullptr},
      {"riff but not webp", std::string("RIFF\x24\0\0\0WAVEfmt ", 16), nullptr},
      {"BM text", "BMW is a car brand, not a bitmap", nullptr},
      {"empty", "", nullptr},
  };
  for (const auto& c : cases) {
    const auto kind = sniff(c.bytes);
    if (c.ext) {
      // ASSERT leaves the test at the first case that fails, so the next line never dereferences
      // an empty optional.
      ASSERT_TRUE(kind.has_value()) << c.name;
      EXPECT_EQ(kind->extension, c.ext) << c.name;
    } else {
      EXPECT_FALSE(kind.has_value()) << c.name;
    }
  }
}

TEST(UploadStore, StoresUnderARandomNameAndServesIt) {
  TempDir dir;
  // Without a config the store is built with its defaults, which this test relies on for the
  // avatar and bookCover scenes.
  UploadStore store(dir.path() / "upload");
  // The sent name, with its non-ASCII characters, has no part in the stored name; only the bytes
  // choose the extension.
  const auto a = store.store(kPng, "bookCover", "我的封面.png");
  const auto b = store.store(kJpeg, "avatar", "photo.PNG");  // wrong name: the bytes decide
  ASSERT_TRUE(a.file && b.file);
  EXPECT_FALSE(a.error);
  // A stored name is 32 lowercase hex characters, a dot, then the extension found by sniff.
  const std::regex pattern("[0-9a-f]{32}\\.(png|jpg)");
  EXPECT_TRUE(std::regex_match(a.file->name, pattern)) << a.file->name;
  // Index 33 skips the 32 hex characters and the dot, leaving only the extension, which is jpg
  // because the bytes are JPEG even though the sent name ends in .PNG.
  EXPECT_EQ(b.file->name.substr(33), "jpg");
  EXPECT_EQ(b.file->mimeType, "image/jpeg");
  // Comparing the random parts checks that two stores in a row do not reuse a name.
  EXPECT_NE(a.file->name.substr(0, 32), b.file->name.substr(0, 32));
  EXPECT_EQ(a.file->urlPath, "/upload/" + a.file->name);
  EXPECT_EQ(a.file->size, kPng.size());

  // resolve turns a stored name back into a path inside the folder, the path used when serving the
  // file.
  const auto path = store.resolve(a.file->name);
  ASSERT_TRUE(path);
  EXPECT_EQ(readFile(*path), kPng);
  EXPECT_EQ(UploadStore::mimeTypeForName(a.file->name), "image/png");
  // Exactly two entries means the two stored files and nothing else, such as a leftover temporary
  // file from the write.
  EXPECT_EQ(filesIn(dir.path() / "upload").size(), 2u);  // no temporary files left over
}

TEST(UploadStore, RefusesAndWritesNothing) {
  TempDir dir;
  UploadConfig cfg = UploadConfig::defaults();
  // A scene limited to 1 with only png and jpg, used to test the per-scene extension list.
  cfg.limits["strict"] = SceneLimit{1, {"png", "jpg"}};
  UploadStore store(dir.path(), cfg);
  // 5 MiB of zeros plus the 29-byte header is just over the 5 MB avatar limit.
  const std::string big = kPng + std::string(5 * 1024 * 1024, '\0');  // 5 MB + header
  struct Case {
    const char* name;
    std::string bytes;
    const char* scene;
    const char* sentName;
    Refusal reason;
    const char* message;
  } cases[] = {
      {"renamed non-image", "MZ\x90\0 this is an executable", "avatar", "cover.png", Refusal::NotImage, "仅支持上传图片"},
      {"oversized avatar", big, "avatar", "a.png", Refusal::TooLarge, "图片大小不能超过 5MB"},
      {"oversized unknown scene uses default", big, "whatever", "a.png", Refusal::TooLarge, "图片大小不能超过 5MB"},
      {"empty", "", "avatar", "a.png", Refusal::Empty, "未选择文件"},
      {"kind outside the scene list", kGif, "strict", "a.png", Refusal::ExtensionNotAllowed, "仅支持 .png、.jpg 格式"},
      {"name outside the scene list", kPng, "strict", "a.gif", Refusal::ExtensionNotAllowed, "仅支持 .png、.jpg 格式"},
      {"hostile name, not an image", "#!/bin/sh\nrm -rf /\n", "avatar", "../../../../tmp/x.png", Refusal::NotImage,
       "仅支持上传图片"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The same store serves every case, so any file one refusal wrote would still be there for the
    // check after the loop.
    const auto out = store.store(c.bytes, c.scene, c.sentName);
    EXPECT_FALSE(out.file);
    ASSERT_TRUE(out.error);
    EXPECT_EQ(out.error->reason, c.reason);
    EXPECT_EQ(out.error->message, c.message);
  }
  // No refused case may leave a file behind, including the one whose sent name climbs out of the
  // folder.
  EXPECT_TRUE(filesIn(dir.path()).empty());

  // Larger scenes accept what "avatar" refuses; "jpeg" names count as jpg.
  EXPECT_TRUE(store.store(big, "customBackground", "bg.png").file);
  // The bytes sniff as jpg, and the .JPEG ending of the name is also matched against the scene's
  // jpg entry.
  EXPECT_TRUE(store.store(kJpeg, "strict", "x.JPEG").file);

  UploadConfig off = UploadConfig::defaults();
  off.enabled = false;
  // A separate store on its own folder carries the disabled config; the message checked below is
  // the one shown when uploading is turned off.
  const auto disabled = UploadStore(dir.path() / "off", off).store(kPng, "avatar", "a.png");
  ASSERT_TRUE(disabled.error);
  EXPECT_EQ(disabled.error->message, "上传功能暂未开放");
}

TEST(UploadStore, HostileNamesNeverReachTheFileSystem) {
  TempDir dir;
  const fs::path folder = dir.path() / "store" / "upload";
  UploadStore store(folder);
  // Each name tries to leave the folder or carries a NUL, a percent escape or a line feed; since
  // the stored name comes from random hex, each must still be stored under a plain name.
  for (const char* name : {"../../../outside.png", "/etc/cron.d/evil.png", "..\\..\\win.png", "a\0b.png",
                           "%2e%2e%2fup.png", "\xE4\xB8\xAD\n.png"}) {
    const auto out = store.store(kPng, "avatar", name);
    ASSERT_TRUE(out.file) << name;
    // find_first_not_of returns 32 when the first 32 characters are lowercase hex and the 33rd is
    // not, e.g. the dot before "png".
    EXPECT_EQ(out.file->name.find_first_not_of("0123456789abcdef"), 32u);
  }
  // Everything landed inside the folder, nothing beside it.
  EXPECT_EQ(filesIn(folder).size(), 6u);
  // The recursive listing of the parent counts the upload folder itself plus the six files, so a
  // file written beside the folder would make it eight.
  EXPECT_EQ(filesIn(dir.path() / "store").size(), 7u);  // the folder itself plus six files

  const auto stored = store.store(kPng, "avatar", "ok.png");
  ASSERT_TRUE(stored.file);
  // A link with a well-formed stored name that points outside the folder; resolve is expected to
  // refuse it because it is a link.
  fs::create_symlink("/etc/passwd", folder / "0123456789abcdef0123456789abcdef.png");
  // A real file one level above the folder, so that a resolve which followed ../ would find
  // something to return.
  std::ofstream(dir.path() / "store" / "secret.png") << "x";
  // Each name is either outside the folder, a stored name with something added, removed or changed
  // (upper case, other extension, trailing slash, ./ prefix), empty, or a well-formed name with no
  // file; all must be refused.
  for (std::string name : {std::string("../secret.png"), std::string("..%2fsecret.png"), std::string("/etc/passwd"),
                           std::string("0123456789abcdef0123456789abcdef.png"),  // symlink
                           "./" + stored.file->name, stored.file->name + "/", stored.file->name + ".png",
                           std::string(stored.file->name).replace(0, 1, "A"), stored.file->name.substr(0, 32) + ".exe",
                           std::string("ffffffffffffffffffffffffffffffff.png"),  // well formed but missing
                           std::string(""), std::string(".part-") + stored.file->name.substr(0, 32)}) {
    EXPECT_FALSE(store.resolve(name)) << name;
  }
  // The unchanged stored name still resolves after all those refusals.
  EXPECT_TRUE(store.resolve(stored.file->name));
}

TEST(UploadConfig, PublicSectionListsEveryScene) {
  UploadConfig cfg = UploadConfig::defaults();
  // A scene with its own extension list, used to see how publicJson writes that list.
  cfg.limits["strict"] = SceneLimit{2.5, {"png", "jpg"}};
  const auto j = cfg.publicJson();
  EXPECT_EQ(j["enabled"], true);
  EXPECT_EQ(j["limits"]["avatar"]["maxSizeMB"], 5);
  EXPECT_EQ(j["limits"]["customBackground"]["maxSizeMB"], 10);
  EXPECT_EQ(j["limits"]["aiCover"]["maxSizeMB"], 10);
  // The default scene has no extension list, so publicJson leaves the key out rather than writing
  // an empty list.
  EXPECT_FALSE(j["limits"]["default"].contains("extensions"));
  // The list is written with leading dots, and jpg also brings .jpeg, so png and jpg become three
  // entries.
  EXPECT_EQ(j["limits"]["strict"]["extensions"], nlohmann::json({".png", ".jpg", ".jpeg"}));
  // Comparing addresses shows that an unknown scene gets a reference to the default entry in
  // limits, not a copy of it.
  EXPECT_EQ(&cfg.limitFor("nope"), &cfg.limits.at("default"));
}

// mz-release: makes the update-signing key pair, signs packages, and publishes an update (the
// package, its signature and latest.json) into the writing service's updates folder.
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "mz/minisign.hpp"
#include "mz/semver.hpp"
#include "mz/updater.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
namespace ms = mz::minisign;

namespace {

constexpr const char* kUsage = R"(mz-release: signing keys, signed packages and update manifests

  mz-release keygen [--key FILE] [--no-password] [--force]
      Makes a key pair: FILE (default ./mz-update.key, the secret key, mode 0600) and FILE.pub.
      Prints the public key as the program's setting takes it (MZ_UPDATER_PUBKEY). The secret key
      is encrypted with a password (MZ_RELEASE_PASSWORD, else asked on the terminal) unless
      --no-password is given (for throwaway test keys only).
  mz-release pubkey [--key FILE]
      Prints the public key setting of FILE.
  mz-release sign [--key FILE] PACKAGE
      Writes PACKAGE.minisig (pre-hashed minisign signature).
  mz-release publish [--key FILE] --package PACKAGE --version VERSION
                     [--notes TEXT | --notes-file FILE] [--updates-dir DIR] [--base-url URL]
                     [--target TARGET]
      Copies PACKAGE into the updates folder as mozhan-writing-VERSION-TARGET, signs it and writes
      latest.json there. DIR: $MZ_SERVICE_UPDATES_DIR, else $MZ_SERVICE_DATA/updates, else
      ~/.local/share/mz-service/updates (the local mz-service's). URL: the service origin the
      programs reach it at ($MZ_SERVICE_ORIGIN, else http://127.0.0.1:4415). TARGET: this
      machine's (e.g. linux-x86_64).
)";

[[noreturn]] void fail(const std::string& message) {
  std::cerr << "mz-release: " << message << "\n";
  std::exit(1);
}

struct Args {
  std::string command;
  std::map<std::string, std::string> options;
  std::vector<std::string> flags;
  std::vector<std::string> positional;
  bool flag(const std::string& f) const { return std::find(flags.begin(), flags.end(), f) != flags.end(); }
  std::optional<std::string> opt(const std::string& name) const {
    auto it = options.find(name);
    return it == options.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
};

Args parseArgs(int argc, char** argv) {
  Args a;
  if (argc < 2) {
    std::cout << kUsage;
    std::exit(2);
  }
  a.command = argv[1];
  static const std::vector<std::string> kFlags = {"--no-password", "--force"};
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    if (std::find(kFlags.begin(), kFlags.end(), arg) != kFlags.end()) {
      a.flags.push_back(arg);
    } else if (arg.starts_with("--")) {
      if (i + 1 >= argc) fail(arg + " needs a value");
      a.options[arg.substr(2)] = argv[++i];
    } else {
      a.positional.push_back(arg);
    }
  }
  return a;
}

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) fail("cannot read " + p.string() + ": " + std::strerror(errno));
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Writes beside the target and renames over it: readers (the service) see the old file or the new.
void writeAtomic(const fs::path& p, const std::string& text, mode_t mode = 0644) {
  const fs::path tmp = p.parent_path() / ("." + p.filename().string() + ".tmp");
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) fail("cannot write " + tmp.string() + ": " + std::strerror(errno));
    out << text;
    out.flush();
    if (!out) fail("cannot write " + tmp.string());
  }
  ::chmod(tmp.c_str(), mode);
  std::error_code ec;
  fs::rename(tmp, p, ec);
  if (ec) fail("cannot write " + p.string() + ": " + ec.message());
}

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string askPassword(const char* prompt) {
  FILE* tty = std::fopen("/dev/tty", "r+");
  if (!tty) fail("the secret key needs a password: set MZ_RELEASE_PASSWORD or run on a terminal");
  std::fputs(prompt, tty);
  std::fflush(tty);
  termios old {};
  const bool hide = tcgetattr(fileno(tty), &old) == 0;
  if (hide) {
    termios quiet = old;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(fileno(tty), TCSANOW, &quiet);
  }
  char buffer[1024] = {};
  const bool got = std::fgets(buffer, sizeof buffer, tty) != nullptr;
  if (hide) tcsetattr(fileno(tty), TCSANOW, &old);
  std::fputs("\n", tty);
  std::fclose(tty);
  if (!got) fail("no password given");
  std::string password(buffer);
  while (!password.empty() && (password.back() == '\n' || password.back() == '\r')) password.pop_back();
  return password;
}

fs::path keyPath(const Args& a) { return a.opt("key").value_or("mz-update.key"); }

ms::SecretKey loadKey(const Args& a) {
  const fs::path path = keyPath(a);
  const std::string text = readFile(path);
  std::optional<std::string> password;
  if (ms::secretKeyEncrypted(text)) {
    const std::string fromEnv = env("MZ_RELEASE_PASSWORD");
    password = fromEnv.empty() ? askPassword("Password of the signing key: ") : fromEnv;
  }
  std::string error;
  auto key = ms::parseSecretKey(text, password, &error);
  if (!key) fail(path.string() + ": " + error);
  return *key;
}

std::string setting(const ms::PublicKey& key) { return ms::base64Encode(ms::publicKeyFile(key)); }

int keygen(const Args& a) {
  const fs::path path = keyPath(a);
  if (fs::exists(path) && !a.flag("--force")) fail(path.string() + " exists; --force replaces it");
  std::optional<std::string> password;
  if (!a.flag("--no-password")) {
    password = env("MZ_RELEASE_PASSWORD");
    if (password->empty()) {
      password = askPassword("Password for the new signing key: ");
      if (askPassword("The same password again: ") != *password) fail("the passwords differ");
    }
    if (password->empty()) fail("an empty password; use --no-password for a throwaway key");
  }
  const ms::SecretKey key = ms::generateKey();
  const std::string file = ms::secretKeyFile(key, password);
  if (file.empty()) fail("not enough memory to encrypt the key");
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  writeAtomic(path, file, 0600);
  fs::path pub = path;
  pub += ".pub";
  writeAtomic(pub, ms::publicKeyFile(key.publicKey()));
  std::cerr << "secret key: " << path.string() << "\npublic key: " << pub.string()
            << "\nbuild the program with -DMZ_UPDATER_PUBKEY=<the line below>:\n";
  std::cout << setting(key.publicKey()) << "\n";
  return 0;
}

ms::Signature signOrFail(const ms::SecretKey& key, const fs::path& file) {
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  std::string name = file.filename().string();
  for (auto& c : name)
    if (c == '\n' || c == '\r' || c == '\t') c = '_';
  std::string error;
  auto sig = ms::signFile(key, file, "timestamp:" + std::to_string(now) + "\tfile:" + name + "\thashed", &error);
  if (!sig) fail(error);
  // Checked against the public key before anything is published.
  auto verdict = ms::verifyFile(key.publicKey(), *sig, file, &error);
  if (!verdict || *verdict != ms::Verdict::Valid) fail("the new signature does not verify: " + error);
  return *sig;
}

std::string isoNow() {
  std::time_t t = std::time(nullptr);
  std::tm tm {};
  gmtime_r(&t, &tm);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buffer;
}

fs::path defaultUpdatesDir() {
  if (auto d = env("MZ_SERVICE_UPDATES_DIR"); !d.empty()) return d;
  if (auto d = env("MZ_SERVICE_DATA"); !d.empty()) return fs::path(d) / "updates";
  std::string home = env("HOME");
  if (home.empty()) fail("no HOME: give --updates-dir");
  return fs::path(home) / ".local/share/mz-service/updates";
}

int publish(const Args& a) {
  const auto package = a.opt("package");
  const auto version = a.opt("version");
  if (!package || !version) fail("publish needs --package and --version");
  if (!mz::parseSemVer(*version)) fail("--version is not a semantic version: " + *version);
  std::string notes = a.opt("notes").value_or("");
  if (auto f = a.opt("notes-file")) notes = readFile(*f);
  const std::string target = a.opt("target").value_or(mz::updater::platformTarget());
  std::string base = a.opt("base-url").value_or(env("MZ_SERVICE_ORIGIN").empty() ? "http://127.0.0.1:4415" : env("MZ_SERVICE_ORIGIN"));
  while (!base.empty() && base.back() == '/') base.pop_back();
  const fs::path dir = a.opt("updates-dir").value_or(defaultUpdatesDir().string());
  for (char c : target + *version)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_' || c == '+'))
      fail("the version and target may hold only letters, digits and . - _ +");

  const ms::SecretKey key = loadKey(a);
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) fail("cannot make " + dir.string() + ": " + ec.message());
  const std::string name = "mozhan-writing-" + *version + "-" + target;
  const fs::path published = dir / name;
  writeAtomic(published, readFile(*package), 0644);
  const ms::Signature sig = signOrFail(key, published);
  const std::string sigText = ms::signatureFile(sig);
  writeAtomic(dir / (name + ".minisig"), sigText);

  const std::string url = base + "/downloads/updates/" + name;
  if (auto refused = mz::updater::transportError(url))
    std::cerr << "mz-release: warning: the program will refuse " << url << " (" << *refused << ")\n";
  json manifest = {{"version", *version}, {"pub_date", isoNow()}, {"platforms", json::object()}};
  if (!notes.empty()) manifest["notes"] = notes;
  // Other platforms' entries of the same version stay.
  const fs::path latest = dir / "latest.json";
  if (fs::exists(latest)) {
    json old = json::parse(readFile(latest), nullptr, false);
    if (old.is_object() && old.value("version", "") == *version && old.contains("platforms") && old["platforms"].is_object())
      manifest["platforms"] = old["platforms"];
  }
  manifest["platforms"][target] = {{"url", url}, {"signature", ms::base64Encode(sigText)}};
  writeAtomic(latest, manifest.dump(2) + "\n");
  std::cout << "published " << *version << " for " << target << ": " << latest.string() << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const Args a = parseArgs(argc, argv);
  try {
    if (a.command == "keygen") return keygen(a);
    if (a.command == "pubkey") {
      std::cout << setting(loadKey(a).publicKey()) << "\n";
      return 0;
    }
    if (a.command == "sign") {
      if (a.positional.size() != 1) fail("sign takes one package");
      const fs::path file = a.positional[0];
      const ms::SecretKey key = loadKey(a);
      fs::path out = file;
      out += ".minisig";
      writeAtomic(out, ms::signatureFile(signOrFail(key, file)));
      std::cout << out.string() << "\n";
      return 0;
    }
    if (a.command == "publish") return publish(a);
    if (a.command == "help" || a.command == "--help" || a.command == "-h") {
      std::cout << kUsage;
      return 0;
    }
  } catch (const std::exception& e) {
    fail(e.what());
  }
  std::cerr << kUsage;
  return 2;
}

// mz-service: the substitute writing service. `mz-service` serves; `mz-service notice publish`
// publishes a notice to every author (running services announce it on their notice sockets);
// `mz-service rank import` reads ranking snapshots from a file.
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <iostream>
#include <pthread.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "app.hpp"
#include "server.hpp"
#include "store/rankImport.hpp"

namespace {

// Printed to standard output for -h or --help, and to standard error after any command-line
// mistake.
const char* kUsage =
    "usage: mz-service [--host HOST] [--port PORT] [--data DIR] [--ui-dir DIR] [--config FILE]\n"
    "                  [--database postgresql://…]\n"
    "       mz-service notice publish --title TITLE --content TEXT [--type N] [--link URL] [--data DIR]\n"
    "                  [--database postgresql://…]\n"
    "       mz-service rank import --file FILE.csv|FILE.jsonl [--data DIR] [--database postgresql://…]\n"
    "\n"
    "Environment: MZ_SERVICE_HOST, MZ_SERVICE_PORT, MZ_SERVICE_DATA, MZ_SERVICE_DATABASE, MZ_SERVICE_UI_DIR and the\n"
    "settings listed in service/README.md. --port 0 picks a free port.\n";

// The parsed command line. cli carries the serving options that loadSettings reads. The positional
// words pick the command in main. The other fields are used only by the notice and rank commands
// and are ignored otherwise.
struct Args {
  mz::svc::CommandLine cli;
  std::vector<std::string> positional;
  std::string title, content, link, file;
  int type = 0;
  // These flags record whether the option was given at all, so publish can tell a missing
  // --content from an empty one. An empty title is refused either way.
  bool haveTitle = false, haveContent = false;
};

// Exit status 2 marks a command-line mistake; main and rankImport use 1 for failures at run time.
[[noreturn]] void usageError(const std::string& msg) {
  std::cerr << "mz-service: " << msg << "\n" << kUsage;
  std::exit(2);
}

// The whole string must be a number. For "12x", stoi stops at pos 2, which is not the size 3, so
// it is refused like non-numeric or out-of-range input through the catch. usageError never
// returns, so nothing follows the catch.
int toInt(const std::string& v, const char* what) {
  try {
    std::size_t pos = 0;
    int n = std::stoi(v, &pos);
    if (pos != v.size()) throw std::invalid_argument(v);
    return n;
  } catch (const std::exception&) {
    usageError(std::string(what) + " expects a number, got \"" + v + "\"");
  }
}

// Options may come anywhere, before or after the command words, in the form "--opt value" or
// "--opt=value". A repeated option keeps its last value. Options that do not belong to the chosen
// command are accepted and left unused.
Args parse(int argc, char** argv) {
  Args a;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // With '=', the value is the rest of the argument. Otherwise the next argument is taken and i
    // advances past it, so the loop does not read it again as an option or command word. For
    // example "--port 8080" consumes two arguments and "--port=8080" one.
    auto value = [&](const char* name) -> std::string {
      auto eq = arg.find('=');
      if (eq != std::string::npos) return arg.substr(eq + 1);
      if (i + 1 >= argc) usageError(std::string(name) + " needs a value");
      return argv[++i];
    };
    // Matches the exact name or the name followed by '=', so "--portal" does not count as
    // "--port".
    auto is = [&](const char* name) { return arg == name || arg.rfind(std::string(name) + "=", 0) == 0; };
    if (arg == "-h" || arg == "--help") {
      std::cout << kUsage;
      std::exit(0);
    } else if (is("--host")) {
      a.cli.host = value("--host");
    } else if (is("--port")) {
      int p = toInt(value("--port"), "--port");
      // Port 0 is allowed on purpose; the usage text says it picks a free port.
      if (p < 0 || p > 65535) usageError("--port must be from 0 to 65535");
      a.cli.port = p;
    } else if (is("--data")) {
      a.cli.data = value("--data");
    } else if (is("--ui-dir")) {
      a.cli.uiDir = value("--ui-dir");
    } else if (is("--database")) {
      a.cli.database = value("--database");
    } else if (is("--config")) {
      a.cli.config = value("--config");
    } else if (is("--title")) {
      a.title = value("--title");
      a.haveTitle = true;
    } else if (is("--content")) {
      a.content = value("--content");
      a.haveContent = true;
    } else if (is("--file")) {
      a.file = value("--file");
    } else if (is("--link")) {
      a.link = value("--link");
    } else if (is("--type")) {
      a.type = toInt(value("--type"), "--type");
    } else if (!arg.empty() && arg[0] == '-') {
      usageError("unknown option " + arg);
    } else {
      a.positional.push_back(arg);
    }
  }
  return a;
}

// Finds the folder of the running binary through the Linux /proc/self/exe link. If that fails,
// argv[0] made absolute against the current directory is used. Only serve passes this folder to
// loadSettings.
std::filesystem::path exeDir(const char* argv0) {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) p = std::filesystem::absolute(argv0, ec);
  return p.parent_path();
}

// Both required options are checked before any settings are loaded or anything is created.
int publish(const Args& a) {
  if (!a.haveTitle || a.title.empty()) usageError("notice publish needs --title");
  if (!a.haveContent) usageError("notice publish needs --content");
  auto settings = mz::svc::loadSettings(a.cli, {});
  // The data folder is created before the database is opened. A failure here throws, and main
  // reports it with exit status 1.
  std::filesystem::create_directories(settings.dataDir);
  mz::svc::Database db(settings.databaseAddress(), 1);
  auto id = mz::svc::publishNotice(db, a.title, a.content, a.type, a.link);
  std::cout << "published notice " << id << " in "
            << (settings.usesPostgres() ? std::string("the PostgreSQL database") : settings.databaseFile().string())
            << "; running mz-service instances announce it"
            << (settings.usesPostgres() ? " at once\n" : " within a second\n");
  return 0;
}

// Replaces the ranking snapshots the file holds; a bad row is reported and nothing is written.
int rankImport(const Args& a) {
  if (a.file.empty()) usageError("rank import needs --file");
  // The file is opened in binary mode so its bytes reach the importer unchanged.
  std::ifstream in(a.file, std::ios::binary);
  if (!in) {
    std::cerr << "mz-service: cannot read " << a.file << "\n";
    return 1;
  }
  // The whole file is read into memory before the database is opened, so an unreadable file fails
  // before anything is created.
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto settings = mz::svc::loadSettings(a.cli, {});
  std::filesystem::create_directories(settings.dataDir);
  mz::svc::Database db(settings.databaseAddress(), 1);
  auto res = mz::svc::store::rank::importFile(db, a.file, bytes);
  // The reply on failure says nothing was imported, matching the all-or-nothing rule in the
  // comment above.
  if (!res.ok) {
    std::cerr << "mz-service: " << a.file << " " << res.error << "; nothing was imported\n";
    return 1;
  }
  std::cout << "imported " << res.rows << " rows in " << res.snapshots << " snapshots from " << a.file << "\n";
  return 0;
}

int serve(const Args& a, const char* argv0) {
  // Signals are taken by this thread only (blocked before the worker threads start).
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  // The mask must be set before the Server is built and started, because threads created later
  // inherit it. That leaves sigwait below as the only receiver of SIGINT and SIGTERM.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // Without this, writing to a client that has closed its connection would end the whole process.
  std::signal(SIGPIPE, SIG_IGN);

  auto settings = mz::svc::loadSettings(a.cli, exeDir(argv0));
  mz::svc::Server server(settings);
  server.start();
  // The printout uses the settings held by the running app rather than the local copy.
  const auto& s = server.app().settings;
  std::cout << "mz-service listening on " << server.address() << std::endl;
  if (s.usesPostgres())
    std::cout << "data folder: " << s.dataDir.string() << " (database: PostgreSQL, uploads in "
              << s.uploadsDir().string() << ")\n";
  else
    std::cout << "data folder: " << s.dataDir.string() << " (database " << s.databaseFile().filename().string()
              << ", uploads in " << s.uploadsDir().string() << ")\n";
  std::cout << "settings file: " << s.configFile.string()
            << (std::filesystem::exists(s.configFile) ? "" : " (not present, defaults in use)") << "\n";
  if (!s.uiDir.empty())
    std::cout << "browser mode: open " << server.address() << "/ (interface from " << s.uiDir.string() << ")\n";
  else
    std::cout << "browser mode: no built interface found (build it with `make ui` or pass --ui-dir)\n";
  std::cout << "register an author: POST " << server.address()
            << "/api/user/login/register with {\"phone\":\"…\",\"password\":\"…\"}"
            << (s.inviteRequired ? " and an \"inviteCode\" from the settings" : "") << ", or use the sign-in dialog\n";
  // The flush makes all the startup lines appear before the thread blocks in sigwait, even when
  // standard output is a pipe or file.
  std::cout << std::flush;

  int sig = 0;
  // Only SIGINT and SIGTERM are in the set, so sig is one of the two, which is why the message
  // below names only those.
  sigwait(&set, &sig);
  std::cout << "mz-service: stopping (" << (sig == SIGINT ? "SIGINT" : "SIGTERM") << ")" << std::endl;
  server.stop();
  return 0;
}

}  // namespace

// Parsing happens outside the try because usageError exits on its own with status 2. Exceptions
// from a command are printed and give status 1. No command word means serve, and only the exact
// pairs "notice publish" and "rank import" are recognised.
int main(int argc, char** argv) {
  Args a = parse(argc, argv);
  try {
    if (a.positional.empty()) return serve(a, argv[0]);
    if (a.positional.size() == 2 && a.positional[0] == "notice" && a.positional[1] == "publish") return publish(a);
    if (a.positional.size() == 2 && a.positional[0] == "rank" && a.positional[1] == "import") return rankImport(a);
    usageError("unknown command");
  } catch (const std::exception& e) {
    std::cerr << "mz-service: " << e.what() << "\n";
    return 1;
  }
}

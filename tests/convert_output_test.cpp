// zumar-convert's -o: a regular file replaced whole, with its mode and owner, through its
// symbolic links; a FIFO, a device or a socket written directly and never replaced; an
// empty name refused; and a signal that removes the run's temporary file and nothing else.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "convert/convert.h"
#include "recordio/platform.h"
#include "recordio/sink.h"
#include "test_support.h"
#include "test_support/faults.h"

namespace {

using support::TempDir;
using namespace support::catalogs;

support::RunResult convert(const std::vector<std::string>& arguments,
                           const std::string& directory) {
  return support::runProgram(ZUMAR_CONVERT_BINARY, arguments, directory);
}

// The names in a directory, hidden ones included, sorted.
std::vector<std::string> entries(const std::string& directory) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(directory.c_str())) {
    while (dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

using Names = std::vector<std::string>;

// A small catalog and a FDSN text import input, with the documents they give on standard
// output.
struct Inputs {
  TempDir dir;
  std::string exported;
  std::string imported;
  Inputs() {
    support::writeFile(dir.file("c.txt"), catalogText({event("920315"), " SSS"}));
    support::writeFile(dir.file("in.txt"),
                       "#EventID|Time|Latitude|Longitude|Depth/km|Author|Catalog|Contributor|"
                       "ContributorID|MagType|Magnitude|MagAuthor|EventLocationName\n"
                       "1|1992-03-15T05:12:23.4|43.5|45.2|10|||||ML|2.5||\n");
    exported = convert({"--to", "quakeml", "c.txt"}, dir.path).out;
    imported = convert({"--from", "fdsntext", "in.txt"}, dir.path).out;
  }
  std::vector<std::string> exportTo(const std::string& output) const {
    return {"--to", "quakeml", "-o", output, "c.txt"};
  }
  std::vector<std::string> importTo(const std::string& output) const {
    return {"--from", "fdsntext", "-o", output, "in.txt"};
  }
};

TEST(ConvertOutput, AnEmptyNameIsAUsageError) {
  Inputs inputs;
  for (const auto& arguments : {inputs.exportTo(""), inputs.importTo("")}) {
    auto result = convert(arguments, inputs.dir.path);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.substr(0, result.err.find('\n')), "zumar-convert: -o: an empty FILE name");
    EXPECT_EQ(entries(inputs.dir.path), (Names{"c.txt", "in.txt"}));
  }
}

// A FIFO stays one, and its reader gets the whole document.
TEST(ConvertOutput, AFifoIsWrittenToItsReader) {
  Inputs inputs;
  ASSERT_EQ(mkfifo(inputs.dir.file("out").c_str(), 0644), 0);
  struct Case {
    std::vector<std::string> arguments;
    const std::string& document;
  } cases[] = {{inputs.exportTo("out"), inputs.exported},
               {inputs.importTo("out"), inputs.imported}};
  for (const Case& c : cases) {
    ASSERT_GT(c.document.size(), 40u);
    // The reader waits first: the document is smaller than the pipe's buffer.
    int reader = open(inputs.dir.file("out").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    auto result = convert(c.arguments, inputs.dir.path);
    EXPECT_EQ(result.status, 0) << result.err;
    std::string got;
    char buffer[4096];
    for (ssize_t n; (n = read(reader, buffer, sizeof buffer)) > 0;) got.append(buffer, size_t(n));
    close(reader);
    EXPECT_EQ(got, c.document);
    struct stat status;
    ASSERT_EQ(lstat(inputs.dir.file("out").c_str(), &status), 0);
    EXPECT_TRUE(S_ISFIFO(status.st_mode));
    EXPECT_EQ(entries(inputs.dir.path), (Names{"c.txt", "in.txt", "out"}));
  }
}

// Device nodes of the test's own, made like /dev/null and /dev/full: written, never
// replaced; a write that fails is status 2. A socket cannot be opened, a directory not
// replaced.
TEST(ConvertOutput, DevicesAndSocketsAreWrittenNotReplaced) {
  Inputs inputs;
  const std::string& dir = inputs.dir.path;
  ASSERT_EQ(mkdir(inputs.dir.file("folder").c_str(), 0755), 0);
  int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string socketPath = inputs.dir.file("sock");
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socketPath.c_str());
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  struct Case {
    std::string name;
    int status;
    std::string err;
  } cases[] = {
      {"sock", 2, "zumar-convert: sock: cannot be written: No such device or address\n"},
      {"folder", 2, "zumar-convert: folder: cannot be written: Is a directory\n"},
  };
  Names before = entries(dir);
  for (const Case& c : cases) {
    for (const auto& arguments : {inputs.exportTo(c.name), inputs.importTo(c.name)}) {
      auto result = convert(arguments, dir);
      EXPECT_EQ(result.status, c.status) << c.name;
      EXPECT_EQ(result.err.substr(0, c.err.size()), c.err) << c.name;
    }
  }
  close(listener);
  EXPECT_EQ(entries(dir), before);

  dev_t nullDevice = makedev(1, 3);
  dev_t fullDevice = makedev(1, 7);
  if (mknod(inputs.dir.file("null").c_str(), S_IFCHR | 0666, nullDevice) != 0 ||
      mknod(inputs.dir.file("full").c_str(), S_IFCHR | 0666, fullDevice) != 0) {
    GTEST_SKIP() << "device nodes cannot be made here: " << std::strerror(errno);
  }
  int probe = open(inputs.dir.file("null").c_str(), O_WRONLY);
  if (probe < 0) GTEST_SKIP() << "device nodes cannot be opened here: " << std::strerror(errno);
  close(probe);
  Case devices[] = {
      {"null", 0, ""},
      {"full", 2, "zumar-convert: full: cannot be written: No space left on device\n"},
  };
  before = entries(dir);
  for (const Case& c : devices) {
    for (const auto& arguments : {inputs.exportTo(c.name), inputs.importTo(c.name)}) {
      auto result = convert(arguments, dir);
      EXPECT_EQ(result.status, c.status) << c.name;
      EXPECT_EQ(result.err.substr(0, c.err.size()), c.err) << c.name;
      struct stat status;
      ASSERT_EQ(lstat(inputs.dir.file(c.name).c_str(), &status), 0);
      EXPECT_TRUE(S_ISCHR(status.st_mode)) << c.name;
      EXPECT_EQ(status.st_rdev, c.name == "null" ? nullDevice : fullDevice);
    }
  }
  EXPECT_EQ(entries(dir), before);
}

std::string linkTarget(const std::string& path) {
  char target[4096];
  ssize_t length = readlink(path.c_str(), target, sizeof target);
  return length < 0 ? "(not a link)" : std::string(target, size_t(length));
}

// A symbolic link stays, and the file it leads to (through other links, in another
// directory, or not there yet) is replaced in its own directory.
TEST(ConvertOutput, ALinkIsFollowedToItsFile) {
  Inputs inputs;
  const TempDir& dir = inputs.dir;
  ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.file("made").c_str(), 0755), 0);
  support::writeFile(dir.file("real.xml"), "old");
  struct Link {
    std::string name;
    std::string target;
  } links[] = {
      {"link.xml", "real.xml"},       // beside its file
      {"sub/up.xml", "../real.xml"},  // relative to its own directory
      {"chain.xml", "sub/up.xml"},    // through another link
      {"absolute.xml", dir.file("real.xml")},
      {"dangling.xml", "made/new.xml"},  // a file not there yet
  };
  for (const Link& link : links) {
    ASSERT_EQ(symlink(link.target.c_str(), dir.file(link.name).c_str()), 0);
  }
  for (const Link& link : links) {
    SCOPED_TRACE(link.name);
    support::writeFile(dir.file("real.xml"), "old");
    bool dangling = link.name == "dangling.xml";
    auto result =
        convert(dangling ? inputs.importTo(link.name) : inputs.exportTo(link.name), dir.path);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(linkTarget(dir.file(link.name)), link.target);
    EXPECT_EQ(support::readFile(dir.file(dangling ? "made/new.xml" : "real.xml")),
              dangling ? inputs.imported : inputs.exported);
  }
  EXPECT_EQ(entries(dir.path), (Names{"absolute.xml", "c.txt", "chain.xml", "dangling.xml",
                                      "in.txt", "link.xml", "made", "real.xml", "sub"}));
  EXPECT_EQ(entries(dir.file("sub")), (Names{"up.xml"}));
  EXPECT_EQ(entries(dir.file("made")), (Names{"new.xml"}));
}

// A file that a standard stream is open on, named as /dev/stdout or by its own name, gets
// the document through the stream, after what the stream holds already: it is the
// stream's, not a file to replace. So does a stream's file that no name leads to any more.
TEST(ConvertOutput, AStandardStreamsFileIsWrittenThroughTheStream) {
  if (!support::fileExists("/dev/stdout")) GTEST_SKIP() << "no /dev/stdout here";
  Inputs inputs;
  const std::string run = std::string(ZUMAR_CONVERT_BINARY) + " --to quakeml -o ";
  struct Case {
    const char* name;
    std::string script;
    std::string file;  // what the script leaves in it
    Names left;
  } cases[] = {
      {"by /dev/stdout",
       "{ echo header; " + run + "/dev/stdout c.txt; } >out.xml",
       "out.xml",
       {"c.txt", "in.txt", "out.xml"}},
      {"by its own name",
       "{ echo header; " + run + "out.xml c.txt; } >out.xml",
       "out.xml",
       {"c.txt", "in.txt", "out.xml"}},
      {"appended to",
       "echo old >out.xml; { echo header; " + run + "/dev/stdout c.txt; } >>out.xml",
       "out.xml",
       {"c.txt", "in.txt", "out.xml"}},
      {"a pipe",
       "{ echo header; " + run + "/dev/stdout c.txt; } | cat >copy.xml",
       "copy.xml",
       {"c.txt", "copy.xml", "in.txt"}},
      {"removed",
       ": >out.xml; exec 3<out.xml; { echo header; rm out.xml; " + run +
           "/dev/stdout c.txt; } >>out.xml; cat <&3 >copy.xml",
       "copy.xml",
       {"c.txt", "copy.xml", "in.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unlink(inputs.dir.file("out.xml").c_str());
    unlink(inputs.dir.file("copy.xml").c_str());
    auto result = support::runProgram("sh", {"-c", c.script}, inputs.dir.path);
    EXPECT_EQ(result.status, 0) << result.err;
    std::string before = std::string(c.name) == "appended to" ? "old\nheader\n" : "header\n";
    EXPECT_EQ(support::readFile(inputs.dir.file(c.file)), before + inputs.exported);
    EXPECT_EQ(entries(inputs.dir.path), c.left);
  }
}

// An output that names an input (the same file, links followed) is refused before
// anything is read or written: status 2, every file as it was.
TEST(ConvertOutput, AnOutputThatIsAnInputIsRefused) {
  Inputs inputs;
  const TempDir& dir = inputs.dir;
  support::writeFile(dir.file("in2.txt"), support::readFile(dir.file("in.txt")));
  support::writeFile(dir.file("map.txt"), "KIV K\n");
  ASSERT_EQ(symlink("in.txt", dir.file("link.txt").c_str()), 0);
  ASSERT_EQ(symlink("c.txt", dir.file("catalog-link.txt").c_str()), 0);
  std::string program = ZUMAR_CONVERT_BINARY;
  struct Case {
    std::vector<std::string> arguments;
    std::string err;
  } cases[] = {
      {{"--from", "fdsntext", "-o", "in.txt", "in.txt"}, "in.txt: is the input in.txt itself"},
      {{"--from", "fdsntext", "-o", "link.txt", "in.txt"}, "link.txt: is the input in.txt itself"},
      {{"--from", "fdsntext", "-o", "./in2.txt", "in.txt", "in2.txt"},
       "./in2.txt: is the input in2.txt itself"},
      {{"--from", "fdsntext", "--stations", "map.txt", "-o", "map.txt", "in.txt"},
       "map.txt: is the input map.txt itself"},
      {{"-c", program + " --from fdsntext -o in.txt - <in.txt"},
       "in.txt: is the input standard input itself"},
      {{"--to", "quakeml", "-o", "catalog-link.txt", "c.txt"},
       "catalog-link.txt: is the catalog itself"},
  };
  Names names = entries(dir.path);
  std::vector<std::string> contents;
  for (const std::string& name : names) contents.push_back(support::readFile(dir.file(name)));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.back());
    bool shell = c.arguments[0] == "-c";
    auto result =
        shell ? support::runProgram("sh", c.arguments, dir.path) : convert(c.arguments, dir.path);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "zumar-convert: " + c.err + ": not written\n");
    EXPECT_EQ(entries(dir.path), names);
    for (size_t i = 0; i < names.size(); ++i) {
      EXPECT_EQ(support::readFile(dir.file(names[i])), contents[i]) << names[i];
    }
  }
}

// zumar-convert in this process (a child of the test), so that the table of platform
// calls reaches it; `after` runs before the child ends with the run's status.
[[noreturn]] void convertInProcess(std::vector<std::string> arguments, void (*after)() = nullptr) {
  static std::vector<std::string> kept;
  static std::vector<char*> argv;
  kept = std::move(arguments);
  kept.insert(kept.begin(), "zumar-convert");
  argv.clear();
  for (std::string& argument : kept) argv.push_back(argument.data());
  argv.push_back(nullptr);
  int status = zumar::convert::runConvert(static_cast<int>(kept.size()), argv.data());
  if (after) after();
  std::fflush(nullptr);
  _exit(status);
}

// The other run, started by the nth look at a name (a stat, an lstat or a readlink) that
// this run takes, once that look has its answer: it writes its own document over the
// same name, whole, before this run goes on.
struct OtherRun {
  int afterLook = 0;  // 0: none
  int looks = 0;
  int status = -1;  // the other run's, once it ran
};
OtherRun gOther;

void lookedAt() {
  if (++gOther.looks != gOther.afterLook) return;
  gOther.status =
      support::runProgram(ZUMAR_CONVERT_BINARY, {"--to", "geojson", "-o", "out.xml", "c.txt"}, ".")
          .status;
}
int statThenOther(const char* path, struct stat* status) {
  int result = rio::systemCalls().stat(path, status);
  int error = errno;
  lookedAt();
  errno = error;
  return result;
}
int lstatThenOther(const char* path, struct stat* status) {
  int result = rio::systemCalls().lstat(path, status);
  int error = errno;
  lookedAt();
  errno = error;
  return result;
}
ssize_t readlinkThenOther(const char* path, char* buffer, size_t size) {
  ssize_t result = rio::systemCalls().readlink(path, buffer, size);
  int error = errno;
  lookedAt();
  errno = error;
  return result;
}

// Another run renames its document over the name after each of this run's looks at it in
// turn (no file there before, an old one, one behind a link): whatever appeared, this run
// writes its document beside it and renames it into place, status 0 both; the last rename
// leaves one whole document and no other file, never one run's bytes after the other's.
TEST(ConvertOutput, AnotherRunBetweenTheLooksLeavesOneWholeDocument) {
  struct Case {
    const char* name;
    const char* old;  // null: no file before
    bool link;        // out.xml a link to real.xml
  } cases[] = {{"no file", nullptr, false}, {"an old file", "old", false}, {"a link", "old", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Inputs inputs;
    const TempDir& dir = inputs.dir;
    std::string target = dir.file(c.link ? "real.xml" : "out.xml");
    if (c.link) {
      ASSERT_EQ(symlink("real.xml", dir.file("out.xml").c_str()), 0);
    }
    Names after = c.link ? Names{"c.txt", "in.txt", "out.xml", "real.xml"}
                         : Names{"c.txt", "in.txt", "out.xml"};
    int looks = 0;
    for (int look = 1;; ++look) {
      SCOPED_TRACE(look);
      unlink(target.c_str());
      if (c.old) support::writeFile(target, c.old);
      auto result = support::runInChild(
          [look] {
            gOther = OtherRun{look};
            rio::setPlatformCall("stat", statThenOther);
            rio::setPlatformCall("lstat", lstatThenOther);
            rio::setPlatformCall("readlink", readlinkThenOther);
            // The other run's status and this run's count of looks, after its own end.
            convertInProcess({"--to", "quakeml", "-o", "out.xml", "c.txt"},
                             [] { std::printf("%d %d\n", gOther.status, gOther.looks); });
          },
          {}, dir.path);
      int otherStatus = -2;
      ASSERT_EQ(std::sscanf(result.out.c_str(), "%d %d", &otherStatus, &looks), 2) << result.out;
      EXPECT_EQ(result.status, 0) << result.err;
      EXPECT_EQ(result.err, "");
      std::string document = support::readFile(target);
      EXPECT_TRUE(document == inputs.exported)
          << document.size() << " bytes: " << document.substr(0, 60);
      EXPECT_EQ(entries(dir.path), after);
      if (c.link) {
        EXPECT_EQ(linkTarget(dir.file("out.xml")), "real.xml");
      }
      if (look > looks) break;  // every look had its other run
      EXPECT_EQ(otherStatus, 0);
    }
    EXPECT_GE(looks, c.link ? 2 : 1);
  }
}

// The replaced file's mode, odd ones too, and, where the process may give it (as root),
// its owner and group.
TEST(ConvertOutput, AReplacedFileKeepsItsModeAndOwner) {
  Inputs inputs;
  const TempDir& dir = inputs.dir;
  bool root = geteuid() == 0;
  // The set-user, set-group and sticky bits too.
  for (mode_t mode : {0604, 0640, 0600, 0444, 04755, 02750, 01644, 07755}) {
    SCOPED_TRACE(mode);
    std::string path = dir.file("out.xml");
    support::writeFile(path, "old");
    // The owner first: a change of owner clears the set-user and set-group bits.
    if (root) {
      ASSERT_EQ(chown(path.c_str(), 12345, 23456), 0);
    }
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
    auto result = convert(inputs.exportTo("out.xml"), dir.path);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(support::readFile(path), inputs.exported);
    struct stat status;
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, mode);
    if (root) {
      EXPECT_EQ(status.st_uid, 12345u);
      EXPECT_EQ(status.st_gid, 23456u);
    } else {
      EXPECT_EQ(status.st_uid, geteuid());
    }
    EXPECT_EQ(entries(dir.path), (Names{"c.txt", "in.txt", "out.xml"}));
  }
}

support::faults::Rule failing(support::faults::Call call, int error, std::string path = "") {
  support::faults::Rule rule;
  rule.active = true;
  rule.call = call;
  rule.errors = {error};
  rule.path = std::move(path);
  rule.spareStreams = true;
  return rule;
}

// Every call of the table that the output goes through, failing: the run says what failed
// with status 2 and leaves the old file as it was and no other file; a temporary file that
// cannot be removed is named for the operator to remove. Each call is one the undisturbed
// run makes, so no case passes by missing its call.
TEST(ConvertOutput, EachFailedCallIsReportedAndLeavesNothing) {
  using support::faults::Call;
  using support::faults::Rule;
  const std::string temp = ".out.xml.*";  // the temporary file beside out.xml
  const std::string unwritable = "zumar-convert: out.xml: cannot be written: ";
  Rule temporaryOpen = failing(Call::open, EACCES);
  temporaryOpen.openAccess = O_WRONLY;
  struct Case {
    const char* what;
    std::vector<Rule> rules;
    bool import;  // else the export
    bool link;    // out.xml a link to real.xml
    std::string err;
  } cases[] = {
      {"open", {temporaryOpen}, false, false, unwritable + "Permission denied"},
      {"stat",
       {failing(Call::stat, EIO, "out.xml")},
       false,
       false,
       unwritable + "Input/output error"},
      {"lstat",
       {failing(Call::lstat, EIO, "out.xml")},
       true,
       false,
       unwritable + "Input/output error"},
      {"readlink",
       {failing(Call::readlink, ELOOP, "out.xml")},
       false,
       true,
       unwritable + "Too many levels of symbolic links"},
      {"fchown",
       {failing(Call::fchown, EROFS)},
       false,
       false,
       unwritable + "Read-only file system"},
      {"fchmod", {failing(Call::fchmod, EIO)}, true, false, unwritable + "Input/output error"},
      {"write",
       {failing(Call::write, ENOSPC, temp)},
       false,
       false,
       unwritable + "No space left on device"},
      {"fsync", {failing(Call::fsync, EIO)}, false, true, unwritable + "Input/output error"},
      {"close", {failing(Call::close, EIO, temp)}, true, false, unwritable + "Input/output error"},
      {"rename",
       {failing(Call::rename, EXDEV, "out.xml")},
       false,
       false,
       unwritable + "Invalid cross-device link"},
      {"unlink",
       {failing(Call::rename, EXDEV, "out.xml"), failing(Call::unlink, EIO, temp)},
       false,
       false,
       unwritable + "Invalid cross-device link\nzumar-convert: .out.xml."},
      {"fopen",
       {failing(Call::fopen, EACCES, "in.txt")},
       true,
       false,
       "zumar-convert: in.txt: cannot be read: Permission denied"},
      {"fstat",
       {failing(Call::fstat, EIO, "c.txt")},
       false,
       false,
       "zumar-convert: c.txt: Input/output error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Inputs inputs;
    const TempDir& dir = inputs.dir;
    std::string target = dir.file(c.link ? "real.xml" : "out.xml");
    support::writeFile(target, "old");
    if (c.link) {
      ASSERT_EQ(symlink("real.xml", dir.file("out.xml").c_str()), 0);
    }
    Names before = entries(dir.path);
    static std::vector<std::string> arguments;
    arguments = c.import ? inputs.importTo("out.xml") : inputs.exportTo("out.xml");
    static std::vector<Rule> rules;
    static std::string log;
    log = dir.file("calls.log");
    // The undisturbed run makes the call that the case fails.
    rules = {};
    auto reference = support::runInChild(
        [] {
          support::faults::install(rules, log);
          convertInProcess(arguments);
        },
        {}, dir.path);
    ASSERT_EQ(reference.status, 0) << reference.err;
    std::string calls = support::readFile(log);
    unlink(log.c_str());
    // fstat is not logged; an unlink comes only after a failure.
    if (c.rules.front().call != Call::fstat) {
      const char* call = support::faults::kCallNames[int(c.rules.front().call)];
      EXPECT_NE(calls.find(std::string(call) + " "), std::string::npos) << calls;
    }
    support::writeFile(target, "old");
    rules = c.rules;
    auto result = support::runInChild(
        [] {
          support::faults::install(rules);
          convertInProcess(arguments);
        },
        {}, dir.path);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find(c.err), std::string::npos) << result.err;
    EXPECT_EQ(support::readFile(target), "old");
    Names left = entries(dir.path);
    if (std::string(c.what) == "unlink") {
      // Named in the report, and there: nothing else.
      ASSERT_EQ(left.size(), before.size() + 1);
      std::string kept = left[0];
      EXPECT_EQ(kept.rfind(".out.xml.", 0), 0u) << kept;
      EXPECT_NE(result.err.find("zumar-convert: " + kept +
                                ": the temporary file cannot be removed: remove it by hand\n"),
                std::string::npos)
          << result.err;
      unlink(dir.file(kept).c_str());
      left = entries(dir.path);
    }
    EXPECT_EQ(left, before);
  }
}

// A process that may not set the set-user and set-group bits loses them at its first
// write to a file that has them: the replaced file's mode is given after the bytes. Run
// as root, the child gives up root first.
TEST(ConvertOutput, AProcessWithoutPrivilegeKeepsTheSetUserAndSetGroupBits) {
  TempDir dir;
  constexpr uid_t kNobody = 65534;
  bool root = geteuid() == 0;
  std::string path = dir.file("out.txt");
  support::writeFile(path, "old");
  if (root) {
    ASSERT_EQ(chown(dir.path.c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(chown(path.c_str(), kNobody, kNobody), 0);
  }
  ASSERT_EQ(chmod(path.c_str(), 06755), 0);
  auto result = support::runInChild(
      [root] {
        if (root && (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0))
          _exit(3);
        static rio::OutputSink sink;
        if (rio::openSink(sink, "out.txt") != 0) _exit(4);
        rio::put(sink, "new");
        _exit(rio::closeSink(sink, true) == 0 ? 0 : 5);
      },
      {}, dir.path);
  ASSERT_EQ(result.status, 0);
  EXPECT_EQ(support::readFile(path), "new");
  struct stat status;
  ASSERT_EQ(stat(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 06755u);
  EXPECT_EQ(entries(dir.path), (Names{"out.txt"}));
}

// --help and --version on a standard output that fails: told with its reason, status 2,
// as every companion finishes standard output.
TEST(ConvertOutput, AFailedStandardOutputOfTheHelpIsStatusTwo) {
  if (!support::fileExists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  struct Case {
    const char* argument;
    bool full;  // else closed
    std::string err;
  } cases[] = {
      {"--help", true, "No space left on device"},
      {"--version", true, "No space left on device"},
      {"--help", false, "Bad file descriptor"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    static const Case* current;
    current = &c;
    auto result = support::runInChild([] {
      if (current->full) {
        int full = open("/dev/full", O_WRONLY);
        if (full < 0 || dup2(full, STDOUT_FILENO) != STDOUT_FILENO) _exit(125);
        close(full);
      } else {
        close(STDOUT_FILENO);
      }
      convertInProcess({current->argument});
    });
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, "zumar-convert: standard output: cannot be written: " + c.err + "\n");
  }
}

void defaultSignals() {
  for (int number : {SIGINT, SIGTERM, SIGHUP}) signal(number, SIG_DFL);
}

// In a child: the sink open on out.txt, bytes put, then the signal. SIGINT, SIGTERM and
// SIGHUP remove the temporary file, end the process as the signal does, and leave the
// old file; a signal ignored before stays ignored; after the rename nothing is removed.
TEST(ConvertOutput, ASignalRemovesOnlyTheTemporaryFile) {
  using rio::OutputSink;
  struct Case {
    int signal;
    bool ignored;
    bool afterClose;
    int status;
    const char* content;
  } cases[] = {
      {SIGINT, false, false, 128 + SIGINT, "old"},  {SIGTERM, false, false, 128 + SIGTERM, "old"},
      {SIGHUP, false, false, 128 + SIGHUP, "old"},  {SIGHUP, true, false, 0, "new"},
      {SIGTERM, false, true, 128 + SIGTERM, "new"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signal);
    TempDir dir;
    support::writeFile(dir.file("out.txt"), "old");
    auto result = support::runInChild(
        [&] {
          defaultSignals();
          if (c.ignored) signal(c.signal, SIG_IGN);
          static OutputSink sink;
          if (rio::openSink(sink, "out.txt") != 0) _exit(3);
          rio::put(sink, "new");
          rio::drainSink(sink);
          if (c.afterClose && rio::closeSink(sink, true) != 0) _exit(4);
          raise(c.signal);
          if (rio::closeSink(sink, true) != 0) _exit(5);
        },
        {}, dir.path);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(support::readFile(dir.file("out.txt")), c.content);
    EXPECT_EQ(entries(dir.path), (Names{"out.txt"}));
  }
}

int failRename(const char*, const char*) {
  errno = EXDEV;
  return -1;
}

// Every call of the sink goes through the table of platform calls: a failed rename is
// reported, and the temporary file removed.
TEST(ConvertOutput, AFailedRenameLeavesTheOldFile) {
  TempDir dir;
  support::writeFile(dir.file("out.txt"), "old");
  auto result = support::runInChild(
      [] {
        rio::setPlatformCall("rename", failRename);
        static rio::OutputSink sink;
        if (rio::openSink(sink, "out.txt") != 0) _exit(3);
        rio::put(sink, "new");
        _exit(rio::closeSink(sink, true) == EXDEV ? 0 : 4);
      },
      {}, dir.path);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(support::readFile(dir.file("out.txt")), "old");
  EXPECT_EQ(entries(dir.path), (Names{"out.txt"}));
}

// The built program, stopped while it writes a large export, then sent the signal: it
// ends by that signal, the temporary file gone and the old document as it was.
TEST(ConvertOutput, AnInterruptedExportLeavesNoTemporaryFile) {
  TempDir dir;
  Lines catalog;
  for (int i = 0; i < 20000; ++i) {
    catalog.push_back(event("920315"));
    catalog.push_back(" A01");
    catalog.push_back(" SSS");
  }
  support::writeFile(dir.file("big.txt"), catalogText(catalog));
  for (int number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(number);
    bool stopped = false;
    int status = 0;
    for (int attempt = 0; attempt < 3 && !stopped; ++attempt) {
      support::writeFile(dir.file("out.xml"), "old");
      pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        if (null < 0 || chdir(dir.path.c_str()) != 0) _exit(125);
        for (int fd = 0; fd < 3; ++fd) dup2(null, fd);
        defaultSignals();
        execl(ZUMAR_CONVERT_BINARY, "zumar-convert", "--to", "quakeml", "-o", "out.xml", "big.txt",
              static_cast<char*>(nullptr));
        _exit(127);
      }
      // Stopped once its temporary file holds bytes: the file is then one the run may remove.
      bool exited = false;
      std::string temp;
      while (!exited) {
        for (const std::string& name : entries(dir.path)) {
          struct stat file;
          if (name.rfind(".out.xml.", 0) == 0 && stat(dir.file(name).c_str(), &file) == 0 &&
              file.st_size > 0) {
            temp = name;
          }
        }
        if (!temp.empty()) break;
        exited = waitpid(pid, &status, WNOHANG) == pid;
        usleep(200);
      }
      if (exited) continue;
      kill(pid, SIGSTOP);
      ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);
      if (WIFSTOPPED(status) && support::fileExists(dir.file(temp))) {
        stopped = true;
        kill(pid, number);
        kill(pid, SIGCONT);
      } else if (WIFSTOPPED(status)) {
        kill(pid, SIGCONT);  // it renamed its file just now: again
      }
      if (!WIFEXITED(status)) {
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
      }
    }
    ASSERT_TRUE(stopped) << "every export ended before it could be stopped";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == number) << status;
    EXPECT_EQ(support::readFile(dir.file("out.xml")), "old");
    EXPECT_EQ(entries(dir.path), (Names{"big.txt", "out.xml"}));
  }
}

}  // namespace

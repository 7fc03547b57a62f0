// The dialogue on a real terminal: the README's command runs in a tmux pane, the answers
// are typed as keys, and the pane's screen is read back as text.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using support::TempDir;

// Runs a shell command; its standard output, and whether it ended with status 0.
bool shell(const std::string& command, std::string* out = nullptr) {
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return false;
  char buffer[4096];
  std::string bytes;
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) bytes.append(buffer, n);
  int status = pclose(pipe);
  if (out) *out = bytes;
  return status == 0;
}

std::string shellQuoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// A tmux server of its own, on a socket inside the test's directory (so that nothing is
// left behind), killed at the end.
struct Tmux {
  std::string socket;
  std::string configuration;

  explicit Tmux(const std::string& directory)
      : socket(directory + "/tmux.socket"), configuration(directory + "/tmux.conf") {
    support::writeFile(configuration, "set -g remain-on-exit on\n");
  }
  ~Tmux() { run("kill-server"); }

  // A tmux command under a UTF-8 locale, outside any tmux the tests run in.
  bool run(const std::string& arguments, std::string* out = nullptr) const {
    return shell("env -u TMUX LC_ALL=C.UTF-8 tmux -u -S " + shellQuoted(socket) + " -f " +
                     shellQuoted(configuration) + " " + arguments + " 2>/dev/null",
                 out);
  }

  std::string screen() const {
    std::string text;
    run("capture-pane -p -S - -t zumar", &text);  // with what has scrolled off
    return text;
  }

  // Polls the screen until it shows `wanted`; bounded, so that a hung run fails.
  bool waitFor(const std::string& wanted) const {
    for (int round = 0; round < 600; ++round) {
      if (screen().find(wanted) != std::string::npos) return true;
      usleep(50 * 1000);
    }
    return false;
  }

  bool type(const std::string& answer) const {
    return run("send-keys -t zumar -l " + shellQuoted(answer)) && run("send-keys -t zumar Enter");
  }
};

// The screen's lines, without the blanks at their ends (a blank written and a cell never
// written look alike).
std::vector<std::string> screenLines(const std::string& screen) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = screen.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string line = screen.substr(start, end - start);
    line.erase(line.find_last_not_of(' ') + 1);
    lines.push_back(line);
  }
  return lines;
}

// The README's command for running the dialogue by hand.
std::string readmeCommand() {
  std::string readme = support::readFile(support::sourceDir() + "/README.md");
  size_t section = readme.find("### Running it by hand");
  size_t at = readme.find("\ncd examples && ", section);
  if (section == std::string::npos || at == std::string::npos) return {};
  return readme.substr(at + 1, readme.find('\n', at + 1) - at - 1);
}

TEST(TmuxTerminal, DialogueShowsRussianAndTypesCyrillic) {
  if (!shell("command -v tmux >/dev/null")) GTEST_SKIP() << "tmux is not installed";
  std::string readme = readmeCommand();
  ASSERT_NE(readme.find("ZUMAR_CONSOLE_ENCODING=UTF-8 ../build/release/zumar"), std::string::npos)
      << readme;
  // The README's layout: examples/ beside build/release/zumar.
  TempDir dir;
  ASSERT_TRUE(shell("mkdir -p " + shellQuoted(dir.file("examples")) + " " +
                    shellQuoted(dir.file("build/release"))));
  ASSERT_EQ(symlink(support::zumarBinary().c_str(), dir.file("build/release/zumar").c_str()), 0);
  support::writeFile(dir.file("examples/catalog.txt"),
                     support::readFile(support::sourceDir() + "/examples/catalog.txt"));
  Tmux tmux(dir.path);
  std::string command = "cd " + shellQuoted(dir.path) + " && " + readme + "; echo $? > status";
  ASSERT_TRUE(tmux.run("new-session -d -s zumar -x 150 -y 50 " + shellQuoted(command)));

  const std::pair<std::string, std::string> steps[] = {
      {"Введите имя исходного файла:", "catalog.txt"},
      {"Введите имя выходного файла:", "listing.txt"},
      {"Введите даты начала и конца выборки (ГГГГММЧЧ)", "19991201 20000131"},
      {"Введите заголовок каталога  :", "Декабрь 1999 - январь 2000"},
      {"Введите номер каталога  :", "12"},
  };
  for (const auto& [prompt, answer] : steps) {
    ASSERT_TRUE(tmux.waitFor(prompt)) << tmux.screen();
    ASSERT_TRUE(tmux.type(answer));
  }
  ASSERT_TRUE(tmux.waitFor("Конец работы программы ZUMAR")) << tmux.screen();
  std::string status;
  for (int round = 0; round < 600 && status.empty(); ++round) {
    status = support::readFile(dir.file("examples/status"));
    if (status.empty()) usleep(50 * 1000);
  }
  EXPECT_EQ(status, "0\n") << "the exit status";

  // Each prompt on its line, the typed answer echoed on the line below; then the echo
  // of the title, the end summary and the closing message.
  std::string screen = tmux.screen();
  std::vector<std::string> lines = screenLines(screen);
  for (const auto& [prompt, answer] : steps) {
    size_t at = 0;
    while (at < lines.size() && lines[at] != prompt) ++at;
    ASSERT_LT(at + 1, lines.size()) << "[" << prompt << "]\n" << screen;
    EXPECT_EQ(lines[at + 1], answer) << screen;
  }
  const std::vector<std::string> end = {"Введите заголовок каталога  :",
                                        "Декабрь 1999 - январь 2000",  // typed
                                        "Декабрь 1999 - январь 2000",  // echoed
                                        "Введите номер каталога  :",
                                        "12",
                                        "",
                                        "Считано событий     26",
                                        "Записано событий     23",
                                        "",
                                        "Конец работы программы ZUMAR"};
  size_t at = 0;
  while (at < lines.size() && lines[at] != end.front()) ++at;
  ASSERT_LE(at + end.size(), lines.size()) << screen;
  EXPECT_EQ(std::vector<std::string>(lines.begin() + at, lines.begin() + at + end.size()), end)
      << screen;
  EXPECT_TRUE(support::readFile(dir.file("examples/listing.txt")) ==
              support::readFile(support::sourceDir() + "/tests/golden/example_listing.txt"));
}

}  // namespace

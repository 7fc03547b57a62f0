#include "zumar/driver.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "catalog/reader.h"
#include "recordio/fields/freeform.h"
#include "recordio/fields/input.h"
#include "recordio/fields/output.h"
#include "recordio/run/termination.h"
#include "recordio/text/cp866.h"
#include "recordio/units/console_encoding.h"
#include "recordio/units/units.h"
#include "zumar/listing.h"

namespace zumar {

namespace {

constexpr rio::UnitNumber kSourceUnit = 1;
constexpr rio::UnitNumber kListingUnit = 2;
constexpr rio::UnitNumber kConsole = rio::kConsoleUnit;

constexpr auto kAskSource = rio::fieldList(R"(1X, "Введите имя исходного файла: ")");
constexpr auto kAskListing = rio::fieldList(R"(1X, "Введите имя выходного файла: ")");
constexpr auto kAskWindow =
    rio::fieldList(R"~(1X, "Введите даты начала и конца выборки (ГГГГММЧЧ)")~");
constexpr auto kAskTitle = rio::fieldList(R"(1X, "Введите заголовок каталога  :")");
constexpr auto kAskNumber = rio::fieldList(R"(1X, "Введите номер каталога  :")");
constexpr auto kFileName = rio::fieldList("A14");
constexpr auto kTitle = rio::fieldList("A30");
constexpr auto kNumber = rio::fieldList("A2");
constexpr auto kTitleEcho = rio::fieldList("1X, A30");
constexpr auto kSummary =
    rio::fieldList(R"(/, " Считано событий ", I6, /, " Записано событий ", I6, /)");
constexpr auto kClosingMessage = cp866::text("Конец работы программы ZUMAR ");
constexpr const char* kConsoleEncodingVariable = "ZUMAR_CONSOLE_ENCODING";

// Asks for a file name and opens the unit on it. The catalog is only read and the
// listing only written, which decides how a pipe or a device given for either opens.
void askAndOpen(const rio::FieldList& prompt, rio::UnitNumber unit, rio::UnitUse use,
                char (&fileName)[14]) {
  rio::writeFormatted(kConsole, prompt, {});
  rio::readFormatted(kConsole, kFileName, {fileName});
  rio::openUnit(unit, std::string_view(fileName, sizeof fileName), rio::StatusRequest::none, use);
}

}  // namespace

void runDriver(int argc, char** argv) {
  // Before the dialogue: a terminal that shows UTF-8 is asked for by name; an encoding
  // it does not know stops the program before the first prompt.
  if (!rio::useConsoleEncoding(kConsoleEncodingVariable, std::getenv(kConsoleEncodingVariable)))
    rio::exitRun(2);
  rio::setCommandLine(argc, argv);

  // One name serves both prompts: the catalog is open when the second answer replaces it.
  char fileName[14];
  askAndOpen(kAskSource, kSourceUnit, rio::UnitUse::read, fileName);
  askAndOpen(kAskListing, kListingUnit, rio::UnitUse::write, fileName);

  int32_t window[2] = {0, 0};
  rio::writeFormatted(kConsole, kAskWindow, {});
  rio::readFree(kConsole, window);
  rio::writeFree(kConsole, window);

  char title[30];
  rio::writeFormatted(kConsole, kAskTitle, {});
  rio::readFormatted(kConsole, kTitle, {title});
  const std::string_view titleText(title, sizeof title);
  rio::writeFormatted(kConsole, kTitleEcho, {titleText});

  char number[2];
  rio::writeFormatted(kConsole, kAskNumber, {});
  rio::readFormatted(kConsole, kNumber, {number});

  writeHeadingBlock(kListingUnit, std::string_view(number, sizeof number), titleText);

  catalog::EventCounters counters;
  catalog::ListedEvent event;
  while (catalog::nextListedEvent(kSourceUnit, window[0], window[1], counters, event)) {
    writeEventLines(kListingUnit, event);
  }

  rio::writeFormatted(kConsole, kSummary, {counters.read, counters.written});
  writeClosingBlock(kListingUnit);
  rio::closeUnit(kSourceUnit);
  rio::closeUnit(kListingUnit);
  rio::stopWithMessage(kClosingMessage);
}

}  // namespace zumar

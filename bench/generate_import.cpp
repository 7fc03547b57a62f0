// Writes the inputs of the import's scaling benchmark (bench/import_scaling), each at a
// scale, so that 1x and 4x of one shape can be timed side by side:
//   ties      FDSN event text: 50000 x SCALE events of one origin time, each elsewhere
//   arrivals  QuakeML: one event whose origin has 25000 x SCALE arrivals, each its pick
//   token     QuakeML: one event with an attribute of 10 MB x SCALE
//   phases    NonLinLoc: one location with 20000 x SCALE phases, each at its own station
//   generate_import KIND SCALE FILE
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const char* const kQuakemlStart =
    "<?xml version=\"1.0\"?>\n<q:quakeml xmlns:q=\"http://quakeml.org/xmlns/quakeml/1.2\" "
    "xmlns=\"http://quakeml.org/xmlns/bed/1.2\">\n<eventParameters publicID=\"smi:x/p\">\n";
const char* const kQuakemlEnd = "</eventParameters>\n</q:quakeml>\n";
const char* const kOrigin =
    "<origin publicID=\"smi:x/o\"><time><value>2012-04-11T08:38:37Z</value></time>"
    "<latitude><value>2.2</value></latitude><longitude><value>93.0</value></longitude>\n";

void ties(std::FILE* out, long scale) {
  std::fputs(
      "#EventID|Time|Latitude|Longitude|Depth/km|Author|Catalog|Contributor|"
      "ContributorID|MagType|Magnitude|MagAuthor|EventLocationName\n",
      out);
  for (long i = 0; i < 50000 * scale; ++i)
    std::fprintf(out, "ev%ld|2012-04-11T08:38:37.00|%.4f|%.4f|10.0|A|C|X|%ld|ML|3.1|A|Region\n", i,
                 10 + i % 700 * 0.1, 20 + i / 700 * 0.001, i);
}

void arrivals(std::FILE* out, long scale) {
  const long count = 25000 * scale;
  std::fputs(kQuakemlStart, out);
  std::fputs("<event publicID=\"smi:x/e\">\n", out);
  for (long i = 0; i < count; ++i)
    std::fprintf(out,
                 "<pick publicID=\"smi:x/p%ld\"><waveformID networkCode=\"XX\" "
                 "stationCode=\"S%ld\"/></pick>\n",
                 i, i);
  std::fputs(kOrigin, out);
  for (long i = 0; i < count; ++i)
    std::fprintf(out,
                 "<arrival publicID=\"smi:x/a%ld\"><pickID>smi:x/p%ld</pickID><phase>P</phase>"
                 "<distance>%.3f</distance></arrival>\n",
                 i, count - 1 - i, 0.5 + i * 0.001);
  std::fputs("</origin>\n</event>\n", out);
  std::fputs(kQuakemlEnd, out);
}

void token(std::FILE* out, long scale) {
  std::fputs(kQuakemlStart, out);
  std::fputs("<event publicID=\"", out);
  static char run[1 << 16];
  std::memset(run, 'a', sizeof run);
  for (long left = 10000000 * scale; left > 0; left -= static_cast<long>(sizeof run))
    std::fwrite(run, 1, left < static_cast<long>(sizeof run) ? left : sizeof run, out);
  std::fputs("\">\n", out);
  std::fputs(kOrigin, out);
  std::fputs("</origin>\n</event>\n", out);
  std::fputs(kQuakemlEnd, out);
}

void phases(std::FILE* out, long scale) {
  std::fputs(
      "NLLOC \"./loc/x.20200101.000000.grid0\" \"LOCATED\" \"Location completed.\"\n"
      "GEOGRAPHIC  OT 2020 02 29  23 59 59.960000  Lat 43.5 Long 45.2 Depth 10.25\n"
      "PHASE ID Ins Cmp On Pha  FM Date     HrMn   Sec     Err  ErrMag    Coda      Amp       "
      "Per  >   TTpred    Res       Weight    StaLoc(X  Y         Z)        SDist    SAzim  RAz  "
      "RDip RQual    Tcorr\n",
      out);
  for (long i = 0; i < 20000 * scale; ++i)
    std::fprintf(out,
                 "S%-5ld ?    HHZ  I P      U 20200301 0000     04.63 GAU      0.05        -1  "
                 "      -1        -1 >    4.4399   -0.0076    0.9958   -0.0554    0.0289    "
                 "0.0000    %.4f 109.48 359.0  -1.0  0     0.0000\n",
                 i, 30 + i * 0.001);
  std::fputs("END_PHASE\nEND_NLLOC\n", out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: generate_import ties|arrivals|token|phases SCALE FILE\n");
    return 2;
  }
  const long scale = std::atol(argv[2]);
  void (*write)(std::FILE*, long) = std::strcmp(argv[1], "ties") == 0       ? ties
                                    : std::strcmp(argv[1], "arrivals") == 0 ? arrivals
                                    : std::strcmp(argv[1], "token") == 0    ? token
                                    : std::strcmp(argv[1], "phases") == 0   ? phases
                                                                            : nullptr;
  std::FILE* out = std::fopen(argv[3], "wb");
  if (!write || scale < 1 || !out) {
    std::fprintf(stderr, "generate_import: cannot write %s %s into %s\n", argv[1], argv[2],
                 argv[3]);
    return 2;
  }
  write(out, scale);
  return std::fclose(out) == 0 ? 0 : 1;
}

// The README and the manual page against the program: the options they list
// and the examples that show what it prints.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "app/errors.h"
#include "app/options.h"
#include "harness.h"
#include "midi/alsa/port_name.h"
#include "test_util.h"

namespace {

using testutil::Bytes;
using testutil::RunLine;

// A file that can't be opened reads as an empty string, so the tests check the sections they cut
// out against "" before using them.
std::string Read(const std::string& name) {
  std::ifstream in(std::string(WAVLIFT_SOURCE_DIR) + "/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// From the end of `from` up to `to`; empty when either is missing.
std::string Between(const std::string& text, const std::string& from, const std::string& to) {
  const std::size_t start = text.find(from);
  if (start == std::string::npos) return "";
  // The search for the end starts after `from`, so an earlier `to` doesn't count. A section that
  // is present but empty looks the same as a missing one.
  const std::size_t end = text.find(to, start + from.size());
  return end == std::string::npos ? "" : text.substr(start + from.size(), end - start - from.size());
}

// The lines of the first fenced block after `after`, each with its new line.
std::string BlockAfter(const std::string& text, const std::string& after) {
  const std::size_t at = text.find(after);
  if (at == std::string::npos) return "";
  const std::size_t open = text.find("```", at);
  // Starting at the line end after the fence skips a language name written beside it. If no fence
  // was found, `open` is npos and this search fails too, so the one check below covers both.
  const std::size_t start = text.find('\n', open);
  if (open == std::string::npos || start == std::string::npos) return "";
  return Between(text.substr(start), "\n", "```");
}

// The prose with its lines joined, as a reader reads it.
std::string Joined(std::string text) {
  for (char& c : text)
    if (c == '\n') c = ' ';
  return text;
}

// Splits the option's words at each bar: "-m|-midiport" gives "-m", then "-midiport". The last
// word has no bar after it; the length npos - start then runs past the end, and substr cuts it to
// what is left.
std::vector<std::string> Words(const TOption& option) {
  std::vector<std::string> words;
  const std::string all = option.words;
  for (std::size_t start = 0;;) {
    const std::size_t bar = all.find('|', start);
    words.push_back(all.substr(start, bar - start));
    if (bar == std::string::npos) return words;
    start = bar + 1;
  }
}

// Roff writes a minus sign as \-.
std::string Roff(const std::string& text) {
  std::string out;
  for (const char c : text) out += c == '-' ? std::string("\\-") : std::string(1, c);
  return out;
}

// The blanks that end a line do not show in a document.
std::string Unpadded(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\n')
      while (!out.empty() && out.back() == ' ') out.pop_back();
    out += c;
  }
  return out;
}

// Runs inside a folder of its own, so that names print as they were typed.
class InFolder {
 public:
  // The working directory belongs to the whole process, so the old one is saved before the change
  // and restored by the destructor. If it can't be read, saved_ is left empty and the destructor
  // doesn't try to go back. Callers must check Ok() before they use relative names.
  explicit InFolder(const std::string& path) {
    if (getcwd(saved_, sizeof saved_) == nullptr) saved_[0] = '\0';
    ok_ = chdir(path.c_str()) == 0;
  }
  ~InFolder() {
    if (saved_[0] != '\0' && chdir(saved_) != 0) ADD_FAILURE() << "could not return to " << saved_;
  }
  // A copy would restore the directory a second time, at a moment of its own.
  InFolder(const InFolder&) = delete;
  InFolder& operator=(const InFolder&) = delete;
  bool Ok() const { return ok_; }

 private:
  char saved_[4096];
  bool ok_;
};

TEST(Documents, TheManualNamesEveryOptionInItsSynopsisAndItsOptions) {
  const std::string manual = Read("man/wavlift.1");
  const std::string synopsis = Between(manual, ".SH SYNOPSIS\n", "\n.SH ");
  const std::string options = Between(manual, ".SH OPTIONS\n", "\n.SH ");
  ASSERT_NE(synopsis, "");
  ASSERT_NE(options, "");
  for (int row = 0; row < kOptionCount; ++row) {
    const TOption& option = kOptions[row];
    // File arguments have no option word to look up, so both option tests pass over them.
    if (option.kind == TOptionKind::kFile) continue;
    const std::vector<std::string> words = Words(option);
    // Its paragraph's tag: every word, as ".BR \-m ", " \-midiport".
    std::string tag = ".TP\n.BR";
    // Builds the tag line as the page has it; for -m and -midiport the result is .BR \-m ", "
    // \-midiport after the .TP line.
    for (std::size_t i = 0; i < words.size(); ++i) tag += (i == 0 ? " " : " \", \" ") + Roff(words[i]);
    // The blank or new line after the tag makes the last word match whole; otherwise \-m would
    // also be found at the start of \-midiport.
    EXPECT_TRUE(options.find(tag + " ") != std::string::npos || options.find(tag + "\n") != std::string::npos)
        << tag;
    switch (option.kind) {
      case TOptionKind::kFile: break;
      case TOptionKind::kHelp:
        for (const std::string& word : words)
          EXPECT_NE(synopsis.find(" " + Roff(word) + " "), std::string::npos) << word;
        break;
      case TOptionKind::kValue:
        // Optional (.OP) in the sending form, or required (.B) in a form of its own.
        EXPECT_TRUE(synopsis.find("\n.OP " + Roff(words[0]) + " ") != std::string::npos ||
                    synopsis.find("\n.B " + Roff(words[0]) + "\n.I ") != std::string::npos)
            << words[0];
        break;
      case TOptionKind::kFlag:
        // A flag takes no value, so its line must end right after the word, where a value option
        // goes on with a blank.
        EXPECT_NE(synopsis.find("\n.OP " + Roff(words[0]) + "\n"), std::string::npos) << words[0];
        break;
      case TOptionKind::kVersion:
        EXPECT_NE(synopsis.find("\n.B " + Roff(words[0]) + "\n.YS"), std::string::npos) << words[0];
        break;
    }
  }
}

TEST(Documents, TheReadmeOptionTableHasARowWithEveryWordOfEachOption) {
  // The cut starts after the heading row, so the table's rule line comes first and each option row
  // has a new line before it. The search below relies on that new line to match the first cell of
  // a row and not some later cell.
  const std::string table = Between(Read("README.md"), "| Option | Value | Default | Example |\n", "\n\n");
  ASSERT_NE(table, "");
  for (int row = 0; row < kOptionCount; ++row) {
    if (kOptions[row].kind == TOptionKind::kFile) continue;
    std::string cell;
    for (const std::string& word : Words(kOptions[row]))
      cell += (cell.empty() ? "" : ", ") + ("`" + word + "`");
    EXPECT_NE(table.find("\n| " + cell + " |"), std::string::npos) << cell;
  }
}

TEST(Documents, TheReadmeUsageIsTheHelpScreens) {
  const std::string usage = BlockAfter(Read("README.md"), "## Sending a sample");
  ASSERT_NE(usage, "");
  // A line without arguments prints the help screen.
  const testutil::Printed help = RunLine(fake::Devices({"A"}), {});
  // Between stops before the usage's last new line, while BlockAfter keeps it for every line, so
  // one is added back.
  EXPECT_EQ(usage, Between(help.out, "\nUse: ", "\n\n") + "\n");
}

TEST(Documents, TheReadmePortListingIsWhatTheProgramListsForThatDevice) {
  // The device's ALSA name is in the prose, its id at the end of the listed line.
  const std::string readme = Read("README.md");
  const std::string listing = BlockAfter(readme, "numbered as `-m` takes them:");
  // The prose may wrap inside the phrase, so it is searched with its lines joined. The listing
  // comes from the unjoined text, since its line ends matter.
  const std::string label = Between(Joined(readme), "this interface's ALSA name, `", "`");
  ASSERT_NE(listing, "");
  ASSERT_NE(label, "");
  // Takes what follows the last blank, without the final new line. For a listing "0 X ab\n" of 7
  // characters the last blank is at 3, so 7 - 3 - 2 = 2 characters are taken from 4: "ab".
  const std::string id = listing.substr(listing.rfind(' ') + 1, listing.size() - listing.rfind(' ') - 2);
  const std::string name = PortName(label.c_str(), id.c_str());
  // The device is given the name PortName builds from the README's own label and id, so a change
  // in how names are built shows up as a listing that no longer matches.
  const testutil::Printed help = RunLine(fake::Devices({name}), {});
  EXPECT_NE(help.out.find(listing), std::string::npos) << listing;
}

TEST(Documents, TheReadmeReportIsWhatARunOfTheExampleTonePrints) {
  const std::string report = BlockAfter(Read("README.md"), "For `./build/wavlift examples/tone.wav -m 0`:");
  ASSERT_NE(report, "");
  // The report prints the file's path as typed, so the run has to start in the folder from which
  // examples/tone.wav is reached.
  InFolder source(WAVLIFT_SOURCE_DIR);
  ASSERT_TRUE(source.Ok());
  const testutil::Printed run = RunLine(fake::Devices({"A"}), {"examples/tone.wav", "-m", "0"});
  EXPECT_EQ(run.result, 0);
  // The block leaves out the empty line the banner follows, and the output
  // ends with the last mark.
  EXPECT_EQ(Unpadded(run.out), "\n" + report.substr(0, report.size() - 1));
  EXPECT_EQ(run.err, "");
}

// `bytesEach` is the size of a frame over all channels: 2 for 16-bit mono, 6 for 24-bit stereo.
Bytes Frames(int count, int bytesEach) { return Bytes(static_cast<std::size_t>(count * bytesEach), 0x11); }

TEST(Documents, TheLinesOnStandardErrorTheDocumentsQuoteAreTheProgramsOwn) {
  const std::string readme = Read("README.md");
  const std::string manual = Read("man/wavlift.1");
  // 300 frames lie above the 200 samples below which a length warning is printed, so the other
  // cases don't get it; the row with 150 frames is there to cause it. They are also the 600 bytes
  // quoted for the unfinished file.
  const Bytes plain = testutil::PcmWave(Frames(300, 2), 22050);
  const Bytes deep = testutil::PcmWave(Frames(300, 6), 48000, 2, 24);
  Bytes unfinished = plain;  // its "data" chunk's size never set
  // Bytes 40 to 43 hold the data chunk's size in a plain PCM header of 44 bytes.
  std::fill(unfinished.begin() + 40, unfinished.begin() + 44, 0xFF);
  Bytes rf64 = plain;
  std::copy_n("RF64", 4, rf64.begin());
  // Each row is one run: the wave, the options added to the line, and one full line it must print.
  // The deep wave with -x has two rows because that single run prints both the conversion and the
  // rate warning. The rates quoted as carried are 26214.4 below the real ones: 32000 gives 5785.6
  // and 48000 gives 21785.6.
  const struct {
    Bytes wave;  // kick.wav
    std::vector<std::string> options;
    std::string line;
    bool inManual;
  } cases[] = {
      {plain, {"-n", "x"}, "wavlift: warning: -n x: not a number; sample number 1 is used", true},
      {plain,
       {"-n", "200"},
       "wavlift: warning: sample number 200: the sampler numbers its samples 0 to 127; it is sent as 72",
       true},
      {plain, {"-port", "3"}, "wavlift: warning: -port is not an option; ignored (ports: -m)", true},
      {testutil::PcmWave(Frames(1000, 2), 22050),
       {"-l", "5000"},
       "wavlift: warning: kick.wav: -l 5000: not between the start point 0 and the end point 1000; loop "
       "length 996 "
       "is used",
       true},
      {plain,
       {"-a", "Caf\xC3\xA9"},
       "wavlift: warning: sample name \"Caf\xC3\xA9\": bytes outside printable ASCII, which the sampler does "
       "not "
       "show as typed",
       false},
      {plain,
       {"-n", "5", "-n", "7"},
       "wavlift: warning: -n 7: the option is given more than once; the first, -n 5, is used",
       true},
      {testutil::PcmWave(Frames(150, 2), 22050),
       {},
       "wavlift: warning: 150 samples; the S900/S950 takes 200 to 475020",
       true},
      {testutil::PcmWave(Frames(300, 2), 32000),
       {},
       "wavlift: warning: 32000 Hz: the sample header carries 5785.6 Hz (rates up to 26214 Hz fit it)",
       true},
      {deep, {"-x"}, "wavlift: converted 24-bit stereo to 16-bit mono", true},
      {unfinished,
       {},
       "wavlift: warning: kick.wav: the \"data\" chunk declares 0xFFFFFFFF bytes (a recording that stopped "
       "early); read to the end of the file: 600 bytes",
       false},
      {rf64,
       {},
       "wavlift: kick.wav: an RF64 file (the 64-bit form of WAV), which is not read; save it as WAV",
       true},
      {deep,
       {},
       "wavlift: kick.wav: 24-bit stereo PCM at 48000 Hz; the sampler takes 16-bit mono PCM: send it with -x "
       "-f "
       "22050 (a rate the sample header carries), or sox kick.wav -b 16 -c 1 -r 22050 OUT.wav",
       false},
      {deep,
       {"-x"},
       "wavlift: warning: 48000 Hz: the sample header carries 21785.6 Hz (rates up to 26214 Hz fit it; -f "
       "22050 "
       "resamples to one)",
       false},
  };
  testutil::TempFolder folder;
  // Declared after `folder`, so it is destroyed first and the process has left the folder before
  // the folder's own destructor runs. Messages then name the wave as kick.wav, without a path.
  InFolder inside(folder.Path());
  ASSERT_TRUE(inside.Ok());
  for (const auto& c : cases) {
    // Every row replaces the same file, because the quoted lines contain its name.
    folder.Write("kick.wav", c.wave);
    std::vector<std::string> line = {"kick.wav", "-w", "kick.syx"};
    line.insert(line.end(), c.options.begin(), c.options.end());
    const testutil::Printed run = RunLine(fake::Devices({"A"}), line);
    // The added new line lets the first line of the output match as well, and the pair around
    // c.line demands a whole line. Other lines may stand beside it.
    EXPECT_NE(("\n" + run.err).find("\n" + c.line + "\n"), std::string::npos) << c.line << "\n" << run.err;
    EXPECT_NE(readme.find("`" + c.line + "`"), std::string::npos) << c.line;
    // Rows marked false are quoted in the README alone.
    if (c.inManual) {
      EXPECT_NE(manual.find("\"" + Roff(c.line) + "\""), std::string::npos) << c.line;
    }
  }
}

// The numbers in a line: "| 129, 130, 143 |" or ".BR 129 \", \" 130".
std::vector<int> Numbers(const std::string& line) {
  std::vector<int> numbers;
  // At a digit, `end` is the first character past the number; at anything else it equals i and
  // nothing is added. Either way the scan goes on one past `end`, which is known not to be a
  // digit. A number that ends the line gives npos and stops the loop after it is stored.
  for (std::size_t i = 0; i < line.size();) {
    const std::size_t end = line.find_first_not_of("0123456789", i);
    if (end != i) numbers.push_back(std::stoi(line.substr(i, end - i)));
    if (end == std::string::npos) break;
    i = end + 1;
  }
  return numbers;
}

bool Has(const std::vector<int>& numbers, int n) {
  for (const int m : numbers)
    if (m == n) return true;
  return false;
}

TEST(Documents, EveryExitCodeAndItsMessageStandInBothDocuments) {
  // Each entry of the run-error table, from the first to the last; the
  // documents write N for a number and a word in capitals for a text.
  const auto textOf = [](RunError error) -> const char* {
    // The returned word is passed to TellFailure as the error's text, so the printed message
    // already reads as the documents write it.
    switch (error) {
      case RunError::kAddressNotListed:
      case RunError::kInPortNotOpened: return "N";
      case RunError::kOutputNotOpened:
      case RunError::kNotLoaded:
      case RunError::kOutputNotWritten: return "FILE";
      case RunError::kNotWithGet: return "WHAT";
      case RunError::kNoFolder: return "FOLDER";
      default: return nullptr;  // a number, or nothing
    }
  };
  std::vector<RunError> errors;
  // Counting up to kCount brings a newly added error into the test without a change here.
  for (int e = 0; e < static_cast<int>(RunError::kCount); ++e) errors.push_back(static_cast<RunError>(e));
  std::vector<std::string> messages;
  const std::string table = Between(Read("README.md"), "| Code | Meaning | Message |\n", "\n\n");
  const std::string status = Between(Read("man/wavlift.1"), ".SH EXIT STATUS\n", "\n.SH ");
  ASSERT_NE(table, "");
  ASSERT_NE(status, "");
  for (const RunError error : errors) {
    const char* const text = textOf(error);
    // The capture has to exist before TellFailure prints, and each error gets a fresh one so that
    // messages don't run together.
    testutil::StdoutCapture capture;
    // Errors without a text get the number 7, which is looked for at the end of the message below;
    // an interruption gets a real signal number instead.
    const int code = text != nullptr
                         ? TellFailure({error, 0, text, {}})
                         : TellFailure({error, error == RunError::kInterrupted ? SIGINT : 7, "", {}});
    std::string message = capture.Text();
    ASSERT_GE(message.size(), 2u);
    message = message.substr(1, message.size() - 2);  // the empty line before it, its new line
    // An entry the table lacks would print another entry's message.
    EXPECT_EQ(std::count(messages.begin(), messages.end(), message), 0) << message;
    messages.push_back(message);
    // The words before the number or the text, and those after it.
    std::string fixed = message;
    std::string after;
    // A message that ends in the 7 passed above is turned into the documents' form: "port 7"
    // leaves "port" as the fixed words and "port N" for the README.
    if (message.size() > 2 && message.compare(message.size() - 2, 2, " 7") == 0) {
      fixed = message.substr(0, message.size() - 2);
      message = fixed + " N";
    } else if (text != nullptr) {
      // Splits the message around the placeholder, since the manual quotes the parts separately.
      // In "open FILE for it" the blank before FILE is at 4, so `fixed` is "open"; `after` starts
      // at 4 + 2 + 4 = 10, past the one character that follows FILE, and is "for it".
      const std::size_t at = message.rfind(std::string(" ") + text);
      ASSERT_NE(at, std::string::npos) << message;
      fixed = message.substr(0, at);
      if (at + 1 + std::strlen(text) < message.size()) after = message.substr(at + 2 + std::strlen(text));
    }
    // README: a row of the code that quotes the message.
    bool inReadme = false;
    for (std::size_t at = 0; at < table.size();) {
      const std::size_t end = table.find('\n', at);
      const std::string row = table.substr(at, end - at);
      // A row begins with a bar, so the search from 1 finds the end of the first cell. Numbers in
      // the meaning or the message are thereby not taken for exit codes.
      const std::string codes = row.substr(0, row.find('|', 1));
      if (Has(Numbers(codes), code) && row.find("`" + message + "`") != std::string::npos) inReadme = true;
      // The table was cut before its last new line, so the last row ends at npos.
      if (end == std::string::npos) break;
      at = end + 1;
    }
    EXPECT_TRUE(inReadme) << code << " " << message;
    // Manual page: the paragraph of the code quotes the message's words.
    bool inManual = false;
    for (std::size_t at = status.find(".TP\n"); at != std::string::npos;) {
      // The search starts one past the current tag so that it doesn't find the same one again. The
      // 4 below is the length of ".TP\n", which leaves the line with the codes as the first line
      // of the item; the last item runs to the end of the section.
      const std::size_t next = status.find(".TP\n", at + 1);
      const std::string item =
          status.substr(at + 4, next == std::string::npos ? std::string::npos : next - at - 4);
      if (Has(Numbers(item.substr(0, item.find('\n'))), code) &&
          item.find("\"" + Roff(fixed) + "\"") != std::string::npos &&
          (after.empty() || item.find("\"" + Roff(after) + "\"") != std::string::npos))
        inManual = true;
      at = next;
    }
    EXPECT_TRUE(inManual) << code << " " << fixed << " ... " << after;
  }
}

TEST(Documents, TheReadmeStreamLayoutIsWhatAWRunWrites) {
  const std::string readme = Read("README.md");
  const std::string block = BlockAfter(readme, "writes these 271 bytes:");
  ASSERT_NE(block, "");
  // The bytes, and at each "# what, offset N" the count of bytes before it.
  Bytes expected;
  std::istringstream lines(block);
  for (std::string line; std::getline(lines, line);) {
    if (line.compare(0, 2, "# ") == 0) {
      const std::size_t at = line.rfind("offset ");
      ASSERT_NE(at, std::string::npos) << line;
      // Each heading's offset is compared with the bytes gathered so far, so a byte added to or
      // lost from one part is reported at the next heading.
      EXPECT_EQ(std::stoul(line.substr(at + 7)), expected.size()) << line;
      continue;
    }
    const Bytes bytes = testutil::Hex(line);
    expected.insert(expected.end(), bytes.begin(), bytes.end());
  }
  EXPECT_EQ(expected.size(), 271u);
  // Fills the data with 0x21 and lays the given samples over its start, low byte first. The list
  // must fit in `bytes`, as nothing checks it.
  const auto wave = [](std::size_t bytes, std::initializer_list<std::int16_t> first) {
    Bytes data(bytes, 0x21);
    std::size_t i = 0;
    for (const std::int16_t s : first) {
      data[i++] = static_cast<std::uint8_t>(s & 0xFF);
      data[i++] = static_cast<std::uint8_t>((s >> 8) & 0xFF);
    }
    return testutil::PcmWave(data, 22050);
  };
  testutil::TempFolder folder;
  InFolder inside(folder.Path());
  ASSERT_TRUE(inside.Ok());
  folder.Write("tiny.wav", wave(10, {0, 1000, -1000, 32767, -32768}));
  // The script lists no device: with -w the stream goes to the file and no port is needed.
  ASSERT_EQ(RunLine(fake::Script{}, {"tiny.wav", "-w", "tiny.syx"}).result, 0);
  EXPECT_EQ(folder.Read("tiny.syx"), expected);

  // 149 + 122 x P bytes a sample: the F7 at 19 + 122 x P, the sample header after it.
  for (const std::size_t bytes : {2, 120, 122, 15360, 15480}) {
    SCOPED_TRACE(bytes);
    folder.Write("a.wav", wave(bytes, {}));
    // Naming the file twice puts two samples in one stream, which shows that the second starts
    // exactly where the first ends.
    ASSERT_EQ(RunLine(fake::Script{}, {"a.wav", "a.wav", "-w", "a.syx"}).result, 0);
    const Bytes stream = folder.Read("a.syx");
    // Rounds up, so a partly filled packet counts whole: 120 bytes give 1 packet, 122 give 2 and
    // 15480 give 129.
    const std::size_t packets = (bytes + 119) / 120;
    // The dump takes 20 + 122 x P bytes up to and including its F7, and the sample header the
    // other 129. With one packet that makes the 271 bytes of the example above.
    const std::size_t each = 149 + 122 * packets;
    ASSERT_EQ(stream.size(), 2 * each);
    for (const std::size_t start : {std::size_t{0}, each}) {
      EXPECT_EQ(Bytes(stream.begin() + start, stream.begin() + start + 3), testutil::Hex("F0 7E 01"));
      EXPECT_EQ(stream[start + 19 + 122 * packets], 0xF7);
      EXPECT_EQ(
          Bytes(stream.begin() + start + 20 + 122 * packets, stream.begin() + start + 25 + 122 * packets),
          testutil::Hex("F0 47 01 0A 40"));
      EXPECT_EQ(stream[start + each - 1], 0xF7);
    }
  }
}

}  // namespace

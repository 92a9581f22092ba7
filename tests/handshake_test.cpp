#include "dump/handshake.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_util.h"

namespace {

using testutil::Bytes;
using testutil::Hex;

// "ACK", "NAK 00 05" (channel, block) for each handshake.
std::vector<std::string> Names(const std::vector<THandshake>& handshakes) {
  std::vector<std::string> names;
  for (const THandshake& h : handshakes) {
    std::string name = h.kind == Handshake::kAck      ? "ACK"
                       : h.kind == Handshake::kNak    ? "NAK"
                       : h.kind == Handshake::kCancel ? "cancel"
                                                     : "WAIT";
    if (h.numbered) {
      char numbers[8];
      std::snprintf(numbers, sizeof numbers, " %02X %02X", h.channel, h.block);
      name += numbers;
    }
    names.push_back(name);
  }
  return names;
}

// What the reader gives for the stream fed in pieces of `piece` bytes.
std::vector<std::string> Read(const Bytes& stream, std::size_t piece) {
  THandshakeReader reader;
  std::vector<THandshake> found;
  for (std::size_t at = 0; at < stream.size(); at += piece)
    reader.Take(stream.data() + at, std::min(piece, stream.size() - at), found);
  return Names(found);
}

TEST(BuildHandshake, TheFourInTheSamplersForm) {
  const std::pair<Handshake, const char*> cases[] = {{Handshake::kAck, "F0 7E 7F F7"},
                                                     {Handshake::kNak, "F0 7E 7E F7"},
                                                     {Handshake::kCancel, "F0 7E 7D F7"},
                                                     {Handshake::kWait, "F0 7E 7C F7"}};
  for (const auto& [kind, bytes] : cases) {
    std::uint8_t out[kHandshakeBytes];
    BuildHandshake(out, kind);
    EXPECT_EQ(Bytes(out, out + kHandshakeBytes), Hex(bytes));
  }
}

TEST(ParseHandshake, KnowsBothFormsAndNothingElse) {
  const std::pair<const char*, const char*> cases[] = {
      {"F0 7E 7F F7", "ACK"},
      {"F0 7E 7E F7", "NAK"},
      {"F0 7E 7D F7", "cancel"},
      {"F0 7E 7C F7", "WAIT"},
      {"F0 7E 00 7F 05 F7", "ACK 00 05"},
      {"F0 7E 7F 7E 7F F7", "NAK 7F 7F"},  // channel 7F: every device
      {"F0 7E 0F 7D 00 F7", "cancel 0F 00"},
      {"F0 7E 03 7C 40 F7", "WAIT 03 40"},
      {"F0 7E 7B F7", ""},           // end of file: not a handshake
      {"F0 7E 00 7B 05 F7", ""},     // the same, later form
      {"F0 7F 7F F7", ""},           // real-time universal
      {"F0 7E 7F 05 F7", ""},        // five bytes
      {"F0 7E 00 7F 05 00 F7", ""},  // seven
      {"F0 47 7F F7", ""},           // Akai
      {"F0 7E 7F 00", ""},           // no F7
  };
  for (const auto& [bytes, name] : cases) {
    const Bytes m = Hex(bytes);
    THandshake h{};
    const bool is = ParseHandshake(m.data(), m.size(), &h);
    EXPECT_EQ(is ? Names({h})[0] : "", name) << bytes;
  }
}

// One stream holding every rule of the reader, fed in pieces of every size.
TEST(THandshakeReader, SameMessagesFromPiecesOfEverySize) {
  const Bytes stream =
      Hex("7F 7F 40"                  // data bytes before any message: ignored
          " F0 7E 7F F7"              // ACK
          " 90 3C 40"                 // a note between messages
          " F0 F8 7E FE 7E FF F7"     // NAK with clock, active sensing and reset inside
          " F0 7E 7F 80 3C 00"        // a note off ends the ACK begun: nothing
          " F7"                       // a lone F7
          " F0 7E F0 7E 7D F7"        // F0 inside begins the message again: cancel
          " F0 7E 00 7F 12 F7"        // the later form, channel 0, block 12
          " F0 7E 01 00 00 0E 7F F7"  // a longer message than any handshake: ignored whole
          " F0 43 10 4C F7"           // another maker's message
          " F0 7E 7F F3 F7"           // song select inside: the ACK is cut off
          " F0 7E 05 7C 7F F8 F7");   // WAIT with a clock byte inside, channel 5, block 7F
  const std::vector<std::string> expected = {"ACK", "NAK", "cancel", "ACK 00 12", "WAIT 05 7F"};
  for (std::size_t piece = 1; piece <= stream.size(); ++piece)
    EXPECT_EQ(Read(stream, piece), expected) << piece;
}

TEST(TSysExReader, KeepsWholeMessagesUpToItsCapAndDropsLongerOnesWhole) {
  TSysExReader reader(5);
  std::vector<Bytes> found;
  const Bytes stream = Hex("F0 01 02 03 F7 F0 01 02 03 04 F7 F0 05 F7");
  reader.Take(stream.data(), stream.size(), found);
  EXPECT_EQ(found, (std::vector<Bytes>{Hex("F0 01 02 03 F7"), Hex("F0 05 F7")}));
}

TEST(THandshakeReader, ResetForgetsAMessageBegun) {
  THandshakeReader reader;
  std::vector<THandshake> found;
  const Bytes head = Hex("F0 7E"), tail = Hex("7F F7");
  reader.Take(head.data(), head.size(), found);
  reader.Reset();
  reader.Take(tail.data(), tail.size(), found);
  EXPECT_TRUE(found.empty());
}

}  // namespace

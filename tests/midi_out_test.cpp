/*
 * Drives the MIDI output component against a scripted fake port and compares the calls and bytes
 * that reach it. The component lists the devices when it is built; SetPort chooses one, and
 * SetUsing opens or closes it. Sends, short messages and resets reach the system only while a port
 * is open. Separate results are kept for open, close and send, so a caller can ask later why a
 * step failed, in the system's words where there are some.
 */
#include "midi/midi_out.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "fake_midi.h"

namespace {

using fake::Devices;
using Names = std::vector<std::string>;

// With 13 devices the numbers 0 to 12 are valid. A refused number leaves the earlier choice in
// place, and choosing a port opens nothing.
TEST(TMidiOut, ListsEveryDeviceAndRefusesANumberPastThem) {
  fake::TFakeMidi midi(Devices(13));
  TMidiOut out(nullptr, midi);
  EXPECT_EQ(out.NumDevs(), 13);
  ASSERT_EQ(out.DevCaps.size(), 13u);
  for (int i = 0; i < 13; ++i)
    EXPECT_EQ(out.DevCaps[static_cast<std::size_t>(i)].name, "Port " + std::to_string(i));
  EXPECT_TRUE(out.SetPort(12));
  EXPECT_FALSE(out.SetPort(13));
  EXPECT_EQ(out.Port(), 12);
  EXPECT_EQ(midi.CallNames(), Names{});
}

// The 32 bytes include the terminating zero, so 31 characters stay. Opening needs the whole
// address, which is why it is not cut with the name.
TEST(TMidiOut, ANameOf32BytesOrMoreIsCutToStayTerminated) {
  fake::TFakeMidi midi(Devices({std::string(40, 'x'), std::string(31, 'y')}));
  TMidiOut out(nullptr, midi);
  EXPECT_EQ(out.DevCaps[0].name, std::string(31, 'x'));
  EXPECT_EQ(out.DevCaps[1].name, std::string(31, 'y'));
  EXPECT_EQ(out.DevCaps[0].address, std::string(40, 'x'));  // the address stays whole
}

TEST(TMidiOut, WithoutDevicesEveryOpenFails) {
  fake::TFakeMidi midi;
  TMidiOut out(nullptr, midi);
  EXPECT_EQ(out.NumDevs(), 0);
  EXPECT_FALSE(out.SetPort(0));
  EXPECT_EQ(out.Port(), 0);
  // Using reports what was asked for, not that a port is open: it is true although the open
  // failed, so OpenResult must be checked as well.
  out.SetUsing(true);
  EXPECT_TRUE(out.Using());
  EXPECT_EQ(out.OpenResult.status, TMidiStatus::kNoSuchPort);
  const std::uint8_t message[3] = {0xF0, 0x01, 0xF7};
  EXPECT_FALSE(out.SendLongMessage(message, 3));  // no port: returns without waiting
  EXPECT_EQ(out.SendResult.status, TMidiStatus::kNotOpen);
  out.SetUsing(false);
  EXPECT_FALSE(out.Using());
  // The failed open is tried once, and turning Using off makes no close call, as there is nothing
  // to close.
  EXPECT_EQ(midi.CallNames(), Names{"open"});
  EXPECT_EQ(out.CloseResult.status, TMidiStatus::kNotOpen);
}

TEST(TMidiOut, UsingOpensOnceAndClosesOnce) {
  fake::TFakeMidi midi(Devices(2));
  TMidiOut out(nullptr, midi);
  out.SetUsing(false);  // closed already: no call
  EXPECT_TRUE(out.CloseResult.Ok());
  out.SetPort(1);
  out.SetUsing(true);
  out.SetUsing(true);
  EXPECT_TRUE(out.OpenResult.Ok());
  out.SetUsing(false);
  out.SetUsing(false);
  EXPECT_EQ(midi.CallNames(), (Names{"open", "close"}));
  // The last call is the close, so the one before it is the open, which must carry the port chosen
  // while closed.
  EXPECT_EQ(midi.Calls()[midi.Calls().size() - 2].device, 1);
}

TEST(TMidiOut, WritingPortWhileOpenReopensUnlessRefused) {
  fake::TFakeMidi midi(Devices(2));
  TMidiOut out(nullptr, midi);
  out.SetUsing(true);
  // The number is checked before the open port is touched, so a refusal does not interrupt a port
  // in use.
  EXPECT_FALSE(out.SetPort(2));  // NumDevs: neither closed nor reopened
  EXPECT_EQ(midi.CallNames(), Names{"open"});
  out.SetPort(0);  // the same port: closed and opened again
  out.SetPort(1);
  EXPECT_EQ(midi.CallNames(), (Names{"open", "close", "open", "close", "open"}));
  EXPECT_EQ(out.Port(), 1);
  EXPECT_TRUE(out.Using());
}

// Only numbers past the list are refused; -1 is passed on unchanged.
TEST(TMidiOut, NegativePortReachesTheOpenAsTheMapper) {
  fake::TFakeMidi midi(Devices(1));
  TMidiOut out(nullptr, midi);
  out.SetPort(-1);
  EXPECT_EQ(out.Port(), -1);
  out.SetUsing(true);
  const fake::Call& open = midi.Calls().back();
  EXPECT_EQ(open.name, "open");
  EXPECT_EQ(open.device, -1);
}

TEST(TMidiOut, CloseIsRepeatedWhileBuffersArePlaying) {
  fake::Script s = Devices(1);
  // The fake refuses two closes because buffers are still playing. One SetUsing(false) must go on
  // until the third succeeds, and CloseResult then holds that last result.
  s.closeResults = {TMidiStatus::kStillPlaying, TMidiStatus::kStillPlaying, TMidiStatus::kOk};
  fake::TFakeMidi midi(s);
  TMidiOut out(nullptr, midi);
  out.SetUsing(true);
  out.SetUsing(false);
  EXPECT_EQ(midi.CallNames(), (Names{"open", "close", "close", "close"}));
  EXPECT_TRUE(out.CloseResult.Ok());
}

TEST(TMidiOut, DestroyingAnOpenComponentClosesIt) {
  fake::TFakeMidi midi(Devices(1));
  {
    TMidiOut out(nullptr, midi);
    out.SetUsing(true);
  }
  EXPECT_EQ(midi.CallNames(), (Names{"open", "close"}));
}

// The shortest message is a start byte, one byte of content and an end byte. Lengths of 2 and -1
// are turned away before the port is called, so one send is recorded.
TEST(TMidiOut, LongMessagesNeedAnOpenPortAndThreeBytes) {
  fake::TFakeMidi midi(Devices(1));
  TMidiOut out(nullptr, midi);
  const std::uint8_t bytes[3] = {0xF0, 0x7E, 0xF7};
  EXPECT_FALSE(out.SendLongMessage(bytes, 3));  // closed: no call at all
  out.SetUsing(true);
  EXPECT_FALSE(out.SendLongMessage(bytes, 2));
  EXPECT_FALSE(out.SendLongMessage(bytes, -1));
  EXPECT_TRUE(out.SendLongMessage(bytes, 3));
  EXPECT_TRUE(out.SendResult.Ok());
  EXPECT_EQ(midi.CallNames(), (Names{"open", "send"}));
  EXPECT_EQ(midi.Stream(), (std::vector<std::uint8_t>{0xF0, 0x7E, 0xF7}));
}

// A part may be a lone end byte, so the minimum is 1 here and not the 3 of a long message.
TEST(TMidiOut, APartNeedsOneByte) {
  fake::TFakeMidi midi(Devices(1));
  TMidiOut out(nullptr, midi);
  out.SetUsing(true);
  const std::uint8_t end[1] = {0xF7};
  EXPECT_FALSE(out.SendPart(end, 0));
  EXPECT_TRUE(out.SendPart(end, 1));
  EXPECT_EQ(midi.Stream(), (std::vector<std::uint8_t>{0xF7}));
}

TEST(TMidiOut, LongMessageReturnsOnlyWhenTheDeviceIsDone) {
  fake::Script s = Devices(1);
  // A byte takes 10 bits on the wire, and 10 / 31250 s is 320 microseconds. The 122 bytes
  // therefore need 39040 microseconds, and the call must not return sooner, since the caller then
  // reuses its buffer.
  s.perByte = std::chrono::microseconds(320);  // 31,250 baud
  fake::TFakeMidi midi(s);
  TMidiOut out(nullptr, midi);
  out.SetUsing(true);
  std::uint8_t buffer[122];
  std::memset(buffer, 0x11, sizeof buffer);
  out.SendLongMessage(buffer, sizeof buffer);
  const auto returned = fake::Clock::now();
  std::memset(buffer, 0x22, sizeof buffer);  // reusing the buffer changes nothing sent
  const fake::Call& sent = midi.Calls().back();
  ASSERT_EQ(sent.name, "send");
  EXPECT_GE(sent.finished - sent.start, std::chrono::microseconds(320 * 122));
  EXPECT_LE(sent.finished, returned);
  EXPECT_EQ(midi.Stream(), std::vector<std::uint8_t>(122, 0x11));
}

TEST(TMidiOut, OpensThePortAsListedAtConstruction) {
  fake::TFakeMidi midi(Devices(3));
  TMidiOut out(nullptr, midi);
  out.SetPort(2);
  out.SetUsing(true);
  out.SetPort(-1);  // the mapper: no entry of the list
  ASSERT_EQ(midi.CallNames(), (Names{"open", "close", "open"}));
  const auto& calls = midi.Calls();
  // Third from the end is the first open, before the close and the second open.
  EXPECT_EQ(calls[calls.size() - 3].listed, "Port 2");
  EXPECT_EQ(calls.back().listed, "(none)");
}

TEST(TMidiOut, OpenResultKeepsTheSystemsWordsAndTheRouteTaken) {
  fake::Script s = Devices(1);
  s.openResult = fake::Error(TMidiStatus::kBusy, 16);
  fake::TFakeMidi busy(s);
  TMidiOut out(nullptr, busy);
  out.SetUsing(true);
  EXPECT_EQ(out.OpenResult.status, TMidiStatus::kBusy);
  char text[64];
  out.OpenResultText(text, sizeof text);
  EXPECT_STREQ(text, "fake error 16");
  EXPECT_EQ(out.Route, "");

  // The port now opens by another route after the first way was busy. Route names the way taken
  // and Bypassed keeps the error of the one passed over, so a success can still be explained.
  s.openResult = TMidiResult{};
  s.route = "another way";
  s.bypassed = fake::Error(TMidiStatus::kBusy, 16);
  fake::TFakeMidi routed(s);
  TMidiOut other(nullptr, routed);
  other.SetUsing(true);
  EXPECT_TRUE(other.OpenResult.Ok());
  EXPECT_EQ(other.Route, "another way");
  EXPECT_EQ(other.Bypassed.text, "fake error 16");
  other.SetPort(-1);  // an open that fails leaves no route behind
  EXPECT_EQ(other.Route, "");
  EXPECT_TRUE(other.Bypassed.Ok());
}

TEST(TMidiOut, SendResultKeepsTheResultOfTheMessageThatFailed) {
  fake::Script s = Devices(1);
  // Sends are counted from 0: the second is refused with code 1 and the third never finishes. The
  // fourth works, so the return value tells about that send, while SendResult still tells about
  // the last failure.
  s.refuseAt = 1;
  s.hangAt = 2;
  fake::TFakeMidi midi(s);
  TMidiOut out(nullptr, midi);
  out.SetUsing(true);
  const std::uint8_t bytes[3] = {0xF0, 0x7E, 0xF7};
  EXPECT_TRUE(out.SendLongMessage(bytes, 3));
  EXPECT_FALSE(out.SendLongMessage(bytes, 3));
  EXPECT_EQ(out.SendResult.status, TMidiStatus::kFailed);
  EXPECT_EQ(out.SendResult.code, 1u);
  EXPECT_FALSE(out.SendLongMessage(bytes, 3));  // after 2 s: the port never finished
  EXPECT_EQ(out.SendResult.status, TMidiStatus::kTimedOut);
  EXPECT_TRUE(out.SendLongMessage(bytes, 3));  // a later success leaves the failure in place
  EXPECT_EQ(out.SendResult.status, TMidiStatus::kTimedOut);
  EXPECT_EQ(midi.CallNames(), (Names{"open", "send", "send", "send", "send"}));
  char text[100];
  // A timeout has no words from the system, so the component supplies its own sentence.
  TMidiOut::ResultText(out.SendResult, text, sizeof text);
  EXPECT_STREQ(text, "the device did not finish a message within its wire time and 2 s");
  TMidiOut::ResultText(fake::Error(TMidiStatus::kBusy, 4), text, sizeof text);
  EXPECT_STREQ(text, "fake error 4");  // the system's own words
}

// Neither call returns a result, so the recorded calls are the one sign that nothing was sent
// while closed.
TEST(TMidiOut, ShortMessageAndResetNeedAnOpenPort) {
  fake::TFakeMidi midi(Devices(1));
  TMidiOut out(nullptr, midi);
  out.SendShortMessage(0x90, 0x3C, 0x40);
  out.ResetOutput();
  EXPECT_EQ(midi.CallNames(), Names{});
  out.SetUsing(true);
  out.SendShortMessage(0x90, 0x3C, 0x40);
  out.ResetOutput();
  EXPECT_EQ(midi.CallNames(), (Names{"open", "short", "reset"}));
  EXPECT_EQ(midi.Calls()[midi.Calls().size() - 2].bytes, (std::vector<std::uint8_t>{0x90, 0x3C, 0x40}));
}

}  // namespace

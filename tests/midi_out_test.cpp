/*
 * Drives TMidiOut against a scripted fake of the MIDI platform that logs each call and collects
 * the bytes sent. Tests install a Script with fake::Reset, then build the component, whose port
 * list dates from its construction. SetPort chooses a device, SetUsing opens or closes it, and the
 * send methods need it in use. The expected call lists fix the order the component must keep,
 * above all prepare, send, unprepare around a long message.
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

// Port numbers run from 0 to 12. A refused number leaves the earlier choice in place, and choosing
// while closed makes no call.
TEST(TMidiOut, ListsEveryDeviceAndRefusesANumberPastThem) {
  fake::Reset(Devices(13));
  TMidiOut out(nullptr);
  EXPECT_EQ(out.NumDevs(), 13);
  ASSERT_EQ(out.Ports().Count(), 13);
  for (int i = 0; i < 13; ++i) EXPECT_EQ(out.Ports().names[static_cast<std::size_t>(i)], "Port " + std::to_string(i));
  EXPECT_TRUE(out.SetPort(12));
  EXPECT_FALSE(out.SetPort(13));
  EXPECT_EQ(out.Port(), 12);
  EXPECT_EQ(fake::CallNames(), Names{});
}

TEST(TMidiOut, ANameOf32BytesOrMoreIsCutToStayTerminated) {
  fake::Reset(Devices({std::string(40, 'x')}));
  TMidiOut out(nullptr);
  EXPECT_EQ(out.Ports().names[0], std::string(31, 'x'));
}

TEST(TMidiOut, WithoutDevicesEveryOpenFails) {
  fake::Reset();
  TMidiOut out(nullptr);
  EXPECT_EQ(out.NumDevs(), 0);
  EXPECT_FALSE(out.SetPort(0));
  EXPECT_EQ(out.Port(), 0);
  // Using turns true even though the open fails, so OpenResult is what tells of the failure. A
  // send therefore still goes to the platform, is refused there and is unprepared all the same,
  // and turning Using off still makes a close call.
  out.SetUsing(true);
  EXPECT_TRUE(out.Using());
  EXPECT_NE(out.OpenResult, 0u);
  const std::uint8_t message[3] = {0xF0, 0x01, 0xF7};
  EXPECT_FALSE(out.SendLongMessage(message, 3));  // refused by the platform: returns without waiting
  EXPECT_EQ(out.SendResult, midiplat::kInvalidHandle);
  out.SetUsing(false);
  EXPECT_FALSE(out.Using());
  EXPECT_EQ(fake::CallNames(), (Names{"open", "prepare", "long", "unprepare", "close"}));
  EXPECT_NE(out.CloseResult, 0u);
}

// Only a change of Using makes a call; repeating the same value does nothing.
TEST(TMidiOut, UsingOpensOnceAndClosesOnce) {
  fake::Reset(Devices(2));
  TMidiOut out(nullptr);
  out.SetUsing(false);  // closed already: no call
  EXPECT_EQ(out.CloseResult, 0u);
  out.SetPort(1);
  out.SetUsing(true);
  out.SetUsing(true);
  EXPECT_EQ(out.OpenResult, 0u);
  out.SetUsing(false);
  out.SetUsing(false);
  EXPECT_EQ(fake::CallNames(), (Names{"open", "close"}));
  EXPECT_EQ(fake::Calls()[fake::Calls().size() - 2].device, 1);
}

// The new number is checked before anything is closed, so a refused one leaves the open port
// undisturbed. Writing the current number is not a shortcut: it closes and opens again.
TEST(TMidiOut, WritingPortWhileOpenReopensUnlessRefused) {
  fake::Reset(Devices(2));
  TMidiOut out(nullptr);
  out.SetUsing(true);
  EXPECT_FALSE(out.SetPort(2));  // NumDevs: neither closed nor reopened
  EXPECT_EQ(fake::CallNames(), Names{"open"});
  out.SetPort(0);  // the same port: closed and opened again
  out.SetPort(1);
  EXPECT_EQ(fake::CallNames(), (Names{"open", "close", "open", "close", "open"}));
  EXPECT_EQ(out.Port(), 1);
  EXPECT_TRUE(out.Using());
}

// Only numbers past the list are refused. -1 is kept and handed to the open unchanged.
TEST(TMidiOut, NegativePortReachesTheOpenAsTheMapper) {
  fake::Reset(Devices(1));
  TMidiOut out(nullptr);
  out.SetPort(-1);
  EXPECT_EQ(out.Port(), -1);
  out.SetUsing(true);
  const fake::Call& open = fake::Calls().back();
  EXPECT_EQ(open.name, "open");
  EXPECT_EQ(open.device, -1);
}

TEST(TMidiOut, CloseIsRepeatedWhileBuffersArePlaying) {
  fake::Script s = Devices(1);
  // One result for each close call: 65 means that buffers are still playing and makes the
  // component try again, and CloseResult keeps the last code, 0.
  s.closeResults = {65, 65, 0};
  fake::Reset(s);
  TMidiOut out(nullptr);
  out.SetUsing(true);
  out.SetUsing(false);
  EXPECT_EQ(fake::CallNames(), (Names{"open", "close", "close", "close"}));
  EXPECT_EQ(out.CloseResult, 0u);
}

TEST(TMidiOut, DestroyingAnOpenComponentClosesIt) {
  fake::Reset(Devices(1));
  {
    TMidiOut out(nullptr);
    out.SetUsing(true);
  }
  EXPECT_EQ(fake::CallNames(), (Names{"open", "close"}));
}

// Sizes below 3, negative ones included, are turned away before the platform sees them, so the log
// holds a single prepare, long, unprepare for four attempts.
TEST(TMidiOut, LongMessagesNeedAnOpenPortAndThreeBytes) {
  fake::Reset(Devices(1));
  TMidiOut out(nullptr);
  const std::uint8_t bytes[3] = {0xF0, 0x7E, 0xF7};
  EXPECT_FALSE(out.SendLongMessage(bytes, 3));  // closed: no call at all
  out.SetUsing(true);
  EXPECT_FALSE(out.SendLongMessage(bytes, 2));
  EXPECT_FALSE(out.SendLongMessage(bytes, -1));
  EXPECT_TRUE(out.SendLongMessage(bytes, 3));
  EXPECT_EQ(out.SendResult, 0u);
  EXPECT_EQ(fake::CallNames(), (Names{"open", "prepare", "long", "unprepare"}));
  EXPECT_EQ(fake::Stream(), (std::vector<std::uint8_t>{0xF0, 0x7E, 0xF7}));
}

TEST(TMidiOut, LongMessageReturnsOnlyWhenTheDeviceIsDone) {
  fake::Script s = Devices(1);
  // A byte on the wire takes ten bits, its eight and a start and stop bit: 10 / 31250 s = 320
  // microseconds. The 122 bytes below thus need at least 39.04 ms.
  s.perByte = std::chrono::microseconds(320);  // 31,250 baud
  fake::Reset(s);
  TMidiOut out(nullptr);
  out.SetUsing(true);
  std::uint8_t buffer[122];
  std::memset(buffer, 0x11, sizeof buffer);
  out.SendLongMessage(buffer, sizeof buffer);
  const auto returned = fake::Clock::now();
  std::memset(buffer, 0x22, sizeof buffer);  // reusing the buffer changes nothing sent
  const fake::Call& sent = fake::Calls()[fake::Calls().size() - 2];  // before the unprepare
  ASSERT_EQ(sent.name, "long");
  EXPECT_GE(sent.finished - sent.start, std::chrono::microseconds(320 * 122));
  // The device has to finish before the call returns, which is what lets a caller reuse its buffer
  // at once.
  EXPECT_LE(sent.finished, returned);
  EXPECT_EQ(fake::Stream(), std::vector<std::uint8_t>(122, 0x11));
}

// The open gets the list entry along with the number, so the platform can tell which device was
// meant. The mapper has no entry, hence "(none)". Counting back three calls reaches the first
// open.
TEST(TMidiOut, OpensTheDeviceAsListedAtConstruction) {
  fake::Reset(Devices(3));
  TMidiOut out(nullptr);
  out.SetPort(2);
  out.SetUsing(true);
  out.SetPort(-1);  // the mapper: no entry of the list
  ASSERT_EQ(fake::CallNames(), (Names{"open", "close", "open"}));
  const auto& calls = fake::Calls();
  EXPECT_EQ(calls[calls.size() - 3].listed, "Port 2");
  EXPECT_EQ(calls.back().listed, "(none)");
}

TEST(TMidiOut, SendResultKeepsTheCodeOfTheMessageThatFailed) {
  fake::Script s = Devices(1);
  // Messages count from 0: the first passes, the second is refused at once and the third never
  // finishes.
  s.refuseAt = 1;
  s.hangAt = 2;
  fake::Reset(s);
  TMidiOut out(nullptr);
  out.SetUsing(true);
  const std::uint8_t bytes[3] = {0xF0, 0x7E, 0xF7};
  EXPECT_TRUE(out.SendLongMessage(bytes, 3));
  EXPECT_FALSE(out.SendLongMessage(bytes, 3));
  EXPECT_EQ(out.SendResult, midiplat::kError);
  EXPECT_FALSE(out.SendLongMessage(bytes, 3));  // after 2 s: the device never finished
  EXPECT_EQ(out.SendResult, midiplat::kTimedOut);
  // Both failures end in an unprepare, but only the hung message gets a reset before it; a refused
  // one was never under way. The port stays open throughout, and a failure does not block the next
  // attempt.
  EXPECT_EQ(fake::CallNames(), (Names{"open", "prepare", "long", "unprepare", "prepare", "long", "unprepare",
                                      "prepare", "long", "reset", "unprepare"}));
  char text[100];
  // The timeout is the component's own code and has its own text; a platform code such as
  // kAllocated is passed on for its wording.
  TMidiOut::ResultText(midiplat::kTimedOut, text, sizeof text);
  EXPECT_STREQ(text, "the device did not finish a message within its wire time and 2 s");
  TMidiOut::ResultText(midiplat::kAllocated, text, sizeof text);
  EXPECT_STREQ(text, "fake error 4");  // the platform's own words
}

TEST(TMidiOut, ShortMessagePacksStatusFirstAndResetNeedsAnOpenPort) {
  fake::Reset(Devices(1));
  TMidiOut out(nullptr);
  out.SendShortMessage(0x90, 0x3C, 0x40);
  out.ResetOutput();
  EXPECT_EQ(fake::CallNames(), Names{});
  out.SetUsing(true);
  out.SendShortMessage(0x90, 0x3C, 0x40);
  out.ResetOutput();
  EXPECT_EQ(fake::CallNames(), (Names{"open", "short", "reset"}));
  // The message travels as one 32-bit word with the status in its lowest byte, then the two data
  // bytes; the top byte stays 0. Before the open, neither call reaches the platform.
  EXPECT_EQ(fake::Calls()[fake::Calls().size() - 2].bytes,
            (std::vector<std::uint8_t>{0x90, 0x3C, 0x40, 0x00}));
}

}  // namespace

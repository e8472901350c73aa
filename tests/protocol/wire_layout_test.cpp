// The byte layouts of the requests and replies: what the Put and Build
// functions write, byte for byte, and what the Read and Parse functions make of
// it, including the replies they refuse.
#include <gtest/gtest.h>

#include <vector>

#include "protocol/reply_layout.h"
#include "protocol/request_layout.h"

namespace kestro {
namespace {

using Bytes = std::vector<uint8_t>;

// packet[0] is the payload length, so the copy takes that byte plus packet[0] more; a length of 11
// yields 12 bytes.
Bytes PacketBytes(const uint8_t* packet) {
  return Bytes(packet, packet + 1 + packet[0]);
}

// The layout is the reply code 0x0E, then the map version, three identity characters, four
// firmware characters, the read block and the write block, eleven bytes in all.
TEST(VersionReplyLayout, BuildsTheFieldsInOrder) {
  const Bytes built = BuildVersionReply({'A', "067", "1.05", 0xFF, 0x08});
  EXPECT_EQ(built, (Bytes{0x0E, 'A', '0', '6', '7', '1', '.', '0', '5', 0xFF, 0x08}));
}

// "67" is padded with a trailing space to fill its three-character field. "1.051" is cut to its
// first four characters, "1.05".
TEST(VersionReplyLayout, TextsAreCutOrPaddedToTheirFields) {
  const Bytes built = BuildVersionReply({'B', "67", "1.051", 0x60, 0});
  EXPECT_EQ(built, (Bytes{0x0E, 'B', '6', '7', ' ', '1', '.', '0', '5', 0x60, 0x00}));
}

TEST(VersionReplyLayout, ParseGivesBackWhatWasBuilt) {
  // The map version 0x80 and the odd texts show that parsing takes the bytes as they are. The
  // three-character firmware " 2e" comes back with the space that padded it.
  const VersionReply sent{0x80, "0x4", " 2e", 0x01, 0x7F};
  const Bytes payload = BuildVersionReply(sent);
  VersionReply got;
  ASSERT_TRUE(ParseVersionReply(payload.data(), payload.size(), got));
  EXPECT_EQ(got.mapVersion, sent.mapVersion);
  EXPECT_EQ(got.identity, sent.identity);
  EXPECT_EQ(got.firmware, " 2e ");  // padded to its four characters
  EXPECT_EQ(got.readBlock, sent.readBlock);
  EXPECT_EQ(got.writeBlock, sent.writeBlock);
}

TEST(VersionReplyLayout, TextFieldsKeepEveryByte) {
  Bytes payload = BuildVersionReply({'A', "067", "1.05", 64, 64});
  // kVersionIdentityAt is the offset of the identity's first character, so +1 is its middle one.
  // The parsed identity must still be three bytes long, "0", NUL, "7".
  payload[kVersionIdentityAt + 1] = 0;  // a NUL inside a field is part of it
  VersionReply got;
  ASSERT_TRUE(ParseVersionReply(payload.data(), payload.size(), got));
  EXPECT_EQ(got.identity, std::string("0\0"
                                      "7",
                                      3));
}

TEST(VersionReplyLayout, RefusesAShortReplyOrAnotherCode) {
  const Bytes good = BuildVersionReply({'A', "067", "1.05", 64, 64});
  // Each size from 1 up to one less than kVersionReplyLength is refused. The 0x55 planted in
  // readBlock must survive each refusal.
  for (size_t size = 1; size < kVersionReplyLength; ++size) {
    VersionReply got;
    got.readBlock = 0x55;
    EXPECT_FALSE(ParseVersionReply(good.data(), size, got)) << size;
    EXPECT_EQ(got.readBlock, 0x55) << "nothing is read from a refused reply";
  }
  // Bytes past kVersionReplyLength are ignored, so a reply one byte longer still parses.
  Bytes longer = good;
  longer.push_back(0x99);
  VersionReply got;
  EXPECT_TRUE(ParseVersionReply(longer.data(), longer.size(), got));
  Bytes other = good;
  // With a whole, well-formed body, a first byte other than the version reply code is still
  // refused.
  other[0] = RSP_ACK;
  EXPECT_FALSE(ParseVersionReply(other.data(), other.size(), got));
}

// Every multi-byte field goes most significant byte first: tagS 0x0010 gives 00 10, tagL 0x2000
// gives 20 00 and the checksum gives 1A 2B. These follow the length 11, the connect code FF 00,
// the map code and the two tagO bytes.
TEST(ConnectLayout, PutsTheParametersMostSignificantByteFirst) {
  ConnectParameters c;
  c.mapCode = 6;
  c.tagO[0] = 0x01;
  c.tagO[1] = 0x02;
  c.tagS = 0x0010;
  c.tagL = 0x2000;
  c.checksum = 0x1A2B;
  uint8_t packet[kPacketAreaSize] = {};
  PutConnectRequest(packet, c);
  EXPECT_EQ(PacketBytes(packet),
            (Bytes{11, 0xFF, 0x00, 0x06, 0x01, 0x02, 0x00, 0x10, 0x20, 0x00, 0x1A, 0x2B}));

  ConnectParameters read;
  // Reading takes the payload after the length byte, together with that length, and must give back
  // every field that was put.
  ASSERT_TRUE(ReadConnectRequest(packet + 1, packet[0], read));
  EXPECT_EQ(read.mapCode, c.mapCode);
  EXPECT_EQ(read.tagO[0], c.tagO[0]);
  EXPECT_EQ(read.tagO[1], c.tagO[1]);
  EXPECT_EQ(read.tagS, c.tagS);
  EXPECT_EQ(read.tagL, c.tagL);
  EXPECT_EQ(read.checksum, c.checksum);
}

TEST(ConnectLayout, ReadRefusesAnythingButAWholeConnect) {
  // A connect payload is exactly eleven bytes starting FF 00. Each case below breaks one of those
  // two conditions.
  const Bytes connect{0xFF, 0x00, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  const struct {
    const char* name;
    Bytes payload;
  } cases[] = {
      {"one byte short", Bytes(connect.begin(), connect.end() - 1)},
      {"one byte long",
       [&] {
         Bytes b = connect;
         b.push_back(0);
         return b;
       }()},
      {"disconnect code", {0xFF, 0x01, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"write code", {0xFF, 0x34, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
  };
  for (const auto& c : cases) {
    ConnectParameters read;
    EXPECT_FALSE(ReadConnectRequest(c.payload.data(), c.payload.size(), read)) << c.name;
  }
}

TEST(BlockLayout, WriteRequestHeaderAndWhereTheDataGoes) {
  uint8_t packet[kPacketAreaSize] = {};
  // The returned pointer is where the caller writes the data, six bytes in, after the header. The
  // length 13 already counts the eight data bytes not yet written, five header bytes plus eight.
  // The address F00040 follows FF 34 as F0 00 40.
  uint8_t* data = PutWriteBlockRequest(packet, 0xF00040, 8);
  EXPECT_EQ(data, packet + 6);
  EXPECT_EQ(Bytes(packet, packet + 6), (Bytes{13, 0xFF, 0x34, 0xF0, 0x00, 0x40}));
  EXPECT_EQ(ReadAddress24(packet + 1 + kWriteAddressAt), 0xF00040u);
  // The largest data run and the write header together fill the largest payload exactly.
  EXPECT_EQ(kMaxWriteData + kWriteBlockHeader, kPacketPayloadMax);
}

TEST(BlockLayout, ReadRequest) {
  uint8_t packet[kPacketAreaSize] = {};
  // Unlike the write request, the count (14) comes before the 24-bit address, giving 7F 35 0E 30
  // 00 00.
  PutReadBlockRequest(packet, 0x300000, 14);
  EXPECT_EQ(PacketBytes(packet), (Bytes{6, 0x7F, 0x35, 14, 0x30, 0x00, 0x00}));
  EXPECT_EQ(packet[1 + kReadCountAt], 14);
  EXPECT_EQ(ReadAddress24(packet + 1 + kReadAddressAt), 0x300000u);
}

// An error report is 1F plus a code byte, and a checksum report is 7F 02 plus two big-endian
// bytes; extra trailing bytes are ignored in both. Anything shorter, or with another code or
// subcode, is kOther. Fields that do not belong to the parsed kind stay 0.
TEST(FlashReportLayout, ParsesEachKindAndRefusesShortReports) {
  using Kind = FlashReport::Kind;
  const struct {
    Bytes payload;
    Kind kind;
    uint8_t errorCode;
    uint16_t checksum;
  } cases[] = {
      {{0x1F, 0x07}, Kind::kError, 0x07, 0},
      {{0x1F, 0x0A, 0x55}, Kind::kError, 0x0A, 0},
      {{0x1F}, Kind::kOther, 0, 0},
      {{0x7F, 0x02, 0x00, 0x05}, Kind::kChecksum, 0, 0x0005},
      {{0x7F, 0x02, 0x1A, 0x2B, 0x00}, Kind::kChecksum, 0, 0x1A2B},
      {{0x7F, 0x02, 0x1A}, Kind::kOther, 0, 0},
      {{0x7F, 0x03, 0x1A, 0x2B}, Kind::kOther, 0, 0},
      {{0x1D}, Kind::kOther, 0, 0},
      {{0x0E, 0x02, 0x1A, 0x2B}, Kind::kOther, 0, 0},
  };
  for (const auto& c : cases) {
    const FlashReport report = ParseFlashReport(c.payload.data(), c.payload.size());
    EXPECT_EQ(report.kind, c.kind) << ::testing::PrintToString(c.payload);
    EXPECT_EQ(report.errorCode, c.errorCode) << ::testing::PrintToString(c.payload);
    EXPECT_EQ(report.checksum, c.checksum) << ::testing::PrintToString(c.payload);
  }
}

TEST(FlashReportLayout, BuildsWhatParseReads) {
  EXPECT_EQ(BuildFlashErrorReport(0x07), (Bytes{0x1F, 0x07}));
  EXPECT_EQ(BuildFlashChecksumReport(0x1A2B), (Bytes{0x7F, 0x02, 0x1A, 0x2B}));
  // The sums include both extreme values and an uneven pattern, and each must survive building and
  // parsing unchanged.
  for (unsigned sum : {0x0000u, 0x00FFu, 0x7E7Du, 0xFFFFu}) {
    const Bytes p = BuildFlashChecksumReport(static_cast<uint16_t>(sum));
    const FlashReport report = ParseFlashReport(p.data(), p.size());
    EXPECT_EQ(report.kind, FlashReport::Kind::kChecksum);
    EXPECT_EQ(report.checksum, sum);
  }
}

TEST(FlashErrorCodes, OnlyTheProductCodesPointAtTheProduct) {
  // All 256 codes are tried, and exactly 1, 2 and 8 must count as product errors.
  for (unsigned code = 0; code <= 0xFF; ++code) {
    const bool product = code == 1 || code == 2 || code == 8;
    EXPECT_EQ(IsProductFlashError(static_cast<uint8_t>(code)), product) << code;
  }
}

}  // namespace
}  // namespace kestro
